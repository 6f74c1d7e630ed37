#pragma once
// One pull request, issue or workflow run opened in full: the description, merge state,
// changed files, checks, reviews and conversation of a pull request; the body, comments and
// history of an issue; the jobs of a run. Requests go out one at a time; any failed request
// fails the whole read (nothing partial is returned). Every call blocks.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "daemon/forge/github/api/client.hpp"
#include "protocol/github/detail.hpp"

namespace wendro::forge {

inline constexpr std::size_t kPullPatchBudget = 524288;

// The records without `account_id` (the caller's).
ForgeResult<GithubPullDetail> read_pull_detail(GithubClient& client, const std::string& repo, std::uint64_t number);
ForgeResult<GithubIssueDetail> read_issue_detail(GithubClient& client, const std::string& repo, std::uint64_t number);
ForgeResult<std::pair<GithubWorkflowRun, std::vector<GithubRunJob>>> read_run_detail(GithubClient& client,
                                                                                     const std::string& repo,
                                                                                     std::uint64_t run_id);
ForgeResult<std::vector<GithubComment>> read_issue_comments(GithubClient& client, const std::string& repo,
                                                            std::uint64_t number);
// The comment objects of pages 1 to 5 (100 each) as one array, in GitHub's order.
ForgeResult<json::Value> read_issue_comment_pages(GithubClient& client, const std::string& repo, std::uint64_t number);

}  // namespace wendro::forge
