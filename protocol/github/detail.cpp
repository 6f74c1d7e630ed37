/*
 * Describes the opened pull request, issue and workflow run as records, along with the checks,
 * reviews, comments and jobs nested in them. Each opened item requires its account id and its
 * summary object. The truncation flags have defaults, whereas the lists of checks, comments, files
 * and jobs must be present even when empty.
 */
#include "protocol/github/detail.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// Conclusion and times are optional because a check that is still queued or running has no result
// or end time yet.
REC_RECORD(GithubCheckRun, F(id).req(), F(name).req(), F(status).req(), F(conclusion).opt_or_none(),
           F(html_url).req(), F(started_at).opt_or_none(), F(completed_at).opt_or_none(), F(actions_job).req())
REC_RECORD(GithubReview, F(id).req(), F(author).req(), F(state).req(), F(body).def(), F(submitted_at).opt_or_none(),
           F(html_url).req())
REC_RECORD(GithubComment, F(id).req(), F(author).req(), F(body).req(), F(created_at).req(), F(html_url).req())
REC_RECORD(GithubPullDetail, F(account_id).req(), F(pull).req(), F(body).def(), F(state).req(), F(merged).req(),
           F(mergeable).opt_or_none(), F(mergeable_state).opt_or_none(), F(additions).req(), F(deletions).req(),
           F(changed_files).req(), F(checks).req(), F(reviews).req(), F(comments).req(), F(files).req(),
           F(files_truncated).def())
REC_RECORD(GithubIssueDetail, F(account_id).req(), F(issue).req(), F(body).def(), F(state).req(), F(comments).req(),
           F(history).req(), F(history_truncated).def())
REC_RECORD(GithubRunJob, F(id).req(), F(name).req(), F(status).req(), F(conclusion).opt_or_none(),
           F(started_at).opt_or_none(), F(completed_at).opt_or_none(), F(html_url).req())
REC_RECORD(GithubRunDetail, F(account_id).req(), F(run).req(), F(jobs).req())

}  // namespace wendro
