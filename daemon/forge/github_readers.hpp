#pragma once
// GitHub's REST replies read into the snapshot records: repositories, open pull requests,
// issues (pull requests left out), workflow runs, the checks state of a commit and the review
// decision of a pull request. An element that does not read is left out of its list.

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/github/github_detail.hpp"
#include "protocol/github/github_snapshot.hpp"
#include "util/json/value.hpp"

namespace wendro::forge {

std::vector<GithubRepo> read_github_repos(const json::Value& list);
std::vector<GithubPull> read_github_pulls(const json::Value& list, std::string_view repo);
std::vector<GithubIssue> read_github_issues(const json::Value& list, std::string_view repo);
std::optional<GithubWorkflowRun> read_github_workflow_run(const json::Value& run, std::string_view repo);
// The "jobs" member of a jobs page.
std::vector<GithubRunJob> read_github_run_jobs(const json::Value& page);
// The "workflow_runs" member of a runs reply.
std::vector<GithubWorkflowRun> read_github_runs(const json::Value& reply, std::string_view repo);
GithubChecks summarize_checks(const json::Value& check_runs_reply);
std::optional<GithubReviewDecision> review_decision_of(const json::Value& reviews);

bool is_active_run_status(std::string_view status);
// ASCII letters compare equal in either case; other bytes must match.
bool same_login(std::string_view a, std::string_view b);

}  // namespace wendro::forge
