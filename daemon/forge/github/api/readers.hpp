#pragma once
// GitHub's REST replies read into the system's records: repositories, pull requests, issues
// (pull requests left out), workflow runs and their jobs, check runs, reviews, comments and
// changed files; and the small summaries built on them (the checks state of a commit, the
// review decision, the runs to re-run, the issue numbers of one repository). No reader fails:
// an element that lacks what its record needs is left out, a mistyped member takes its default.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/github/detail.hpp"
#include "protocol/github/snapshot.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::forge {

// A comment of an issue thread as the factory reads it with the issue's body.
struct IssueThreadComment {
  std::string author;
  std::string author_association;
  std::string body;
  Timestamp created_at;
  bool is_bot = false;
};

std::optional<GithubRepo> read_github_repo(const json::Value& repo);
std::optional<GithubPull> read_github_pull(const json::Value& pull, std::string_view repo);
std::optional<GithubIssue> read_github_issue(const json::Value& issue, std::string_view repo);
std::optional<GithubWorkflowRun> read_github_workflow_run(const json::Value& run, std::string_view repo);

std::vector<GithubRepo> read_github_repos(const json::Value& list);
std::vector<GithubPull> read_github_pulls(const json::Value& list, std::string_view repo);
// Elements with a "pull_request" member (of any value) are pull requests and are left out.
std::vector<GithubIssue> read_github_issues(const json::Value& list, std::string_view repo);
// The "workflow_runs" member of a runs page.
std::vector<GithubWorkflowRun> read_github_workflow_runs(const json::Value& page, std::string_view repo);
// The "jobs" member of a jobs page.
std::vector<GithubRunJob> read_github_run_jobs(const json::Value& page);
// The "check_runs" member of a check-runs page: failed first, then unfinished, then passed,
// each group by name (stable).
std::vector<GithubCheckRun> read_github_check_runs(const json::Value& page);
std::vector<GithubReview> read_github_reviews(const json::Value& list);
std::vector<GithubComment> read_github_comments(const json::Value& list);
// The files and whether the list is short of `expected` or a patch was left out for the
// budget (bytes of patch text kept at most).
std::pair<std::vector<GithubPrFile>, bool> read_github_pr_files(const json::Value& list, std::uint64_t expected,
                                                                 std::size_t patch_budget);
std::vector<IssueThreadComment> read_thread_comments(const json::Value& list);
std::vector<std::string> read_label_names(const json::Value& object);
std::vector<std::string> collect_login_names(const json::Value& object, std::string_view member);

GithubChecks summarize_checks(const json::Value& check_runs_page);
std::optional<GithubReviewDecision> review_decision_of(const json::Value& reviews);
// Job pages shaped as one check-runs page, every job a check of the Actions app.
json::Value jobs_as_check_runs(const std::vector<json::Value>& job_pages);
// The Actions run of a check run: the decimal number after "/actions/runs/" in its
// `details_url` (an optional "+", digits, within 64 bits), up to the next "/"; none otherwise.
std::optional<std::uint64_t> actions_run_id(const json::Value& check_run);
// Whether the check run names an Actions run.
inline bool has_actions_run_id(const json::Value& check_run) { return actions_run_id(check_run).has_value(); }
// A completed check run of the Actions app that failed, timed out, was cancelled or failed to
// start, and names its Actions run.
bool is_failed_actions_check_run(const json::Value& check_run);
// The ids of the Actions runs with a failed check, ascending, each once.
std::set<std::uint64_t> failed_actions_run_ids(const json::Value& check_runs_page);
// The numbers of the issues of one repository in an issue list, in order: an element counts
// when its text "repository_url", ASCII letters lower-cased, ends with `suffix` ("/repos/"
// and the lower-cased owner/name) and its "number" is a non-negative integer.
std::vector<std::uint64_t> read_same_repo_issue_numbers(const json::Array& list, std::string_view suffix);
// The suffix that read_same_repo_issue_numbers takes for the repository "owner/name".
std::string same_repo_suffix(std::string_view repo);

bool is_active_run_status(std::string_view status);
// ASCII letters compare equal in either case; other bytes must match.
bool same_login(std::string_view a, std::string_view b);

}  // namespace wendro::forge
