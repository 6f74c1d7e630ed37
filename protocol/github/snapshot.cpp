/*
 * Ties the GitHub enums and structs to the names and field rules by which the record layer writes
 * and reads them. The enums come first, then the records from the inside out, ending with
 * GithubSnapshot, which holds lists of the repository, pull, issue and run records. Fields marked
 * `opt_or_none` are the `std::optional` ones, while `def` goes with plain fields that start from a
 * usable value in the header, such as an empty list or GithubChecks::None.
 */
#include "protocol/github/snapshot.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// These strings, not the enumerator names, stand for the values in written data, so changing one
// cuts off data that uses the old spelling. An enumerator added in the header needs its text here
// as well.
REC_ENUM(GithubChecks, V(None, "none"), V(Pending, "pending"), V(Success, "success"), V(Failure, "failure"))
REC_ENUM(GithubReviewDecision, V(Approved, "approved"), V(ChangesRequested, "changes_requested"))

REC_RECORD(GithubRepo, F(full_name).req(), F(description).opt_or_none(), F(private_).req(), F(archived).req(),
           F(fork).req(), F(default_branch).req(), F(pushed_at).opt_or_none(), F(open_pulls).req(),
           F(default_checks).def(), F(html_url).req(), F(owner_kind).def())
REC_RECORD(GithubPull, F(repo).req(), F(number).req(), F(title).req(), F(author).req(), F(author_id).req(),
           F(draft).req(), F(created_at).req(), F(updated_at).req(), F(head_ref).req(), F(head_sha).req(),
           F(base_ref).req(), F(labels).def(), F(requested_reviewers).def(), F(requested_reviewer_ids).def(),
           F(assignees).def(), F(checks).def(), F(review_decision).opt_or_none(), F(html_url).req())
REC_RECORD(GithubPrFile, F(filename).req(), F(status).req(), F(additions).req(), F(deletions).req(),
           F(previous_filename).opt_or_none(), F(patch).opt_or_none())
REC_RECORD(GithubIssue, F(repo).req(), F(number).req(), F(title).req(), F(author).req(), F(author_id).req(),
           F(labels).def(), F(assignees).def(), F(comments).req(), F(created_at).req(), F(updated_at).req(),
           F(html_url).req())
REC_RECORD(GithubWorkflowRun, F(repo).req(), F(id).req(), F(name).req(), F(display_title).req(),
           F(head_branch).opt_or_none(), F(head_sha).req(), F(event).req(), F(status).req(),
           F(conclusion).opt_or_none(), F(actor).opt_or_none(), F(run_attempt).req(), F(created_at).req(),
           F(updated_at).req(), F(html_url).req(), F(pull_numbers).def())
REC_RECORD(GithubSnapshot, F(account_id).req(), F(auth).req(), F(repos).req(), F(pulls).req(), F(issues).def(),
           F(runs).def(), F(fetched_at).opt_or_none(), F(rate).opt_or_none(), F(last_error).opt_or_none(),
           F(fast).def())

}  // namespace wendro
