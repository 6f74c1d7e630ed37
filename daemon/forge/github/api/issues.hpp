#pragma once
// Reads that serve the work on a repository's issues: its open issues with their bodies and
// dependency counts (five pages of 100 at most), one issue's body and discussion, and the
// issues of the same repository one issue waits on or holds up. Every call blocks.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/forge/github/api/client.hpp"
#include "daemon/forge/github/api/readers.hpp"

namespace wendro::forge {

struct OpenIssueEntry {
  GithubIssue issue;
  std::string body;
  std::uint64_t blocked_by = 0;
  std::uint64_t blocking = 0;
};

// Pull requests left out; the flag is set when the fifth page was full.
ForgeResult<std::pair<std::vector<OpenIssueEntry>, bool>> read_open_issues(GithubClient& client, const std::string& repo);
ForgeResult<std::pair<std::string, std::vector<IssueThreadComment>>> read_issue_thread(GithubClient& client,
                                                                                        const std::string& repo,
                                                                                        std::uint64_t number);
// `kind` is "blocked_by" or "blocking"; the first page (100) only.
ForgeResult<std::vector<std::uint64_t>> github_issue_dependency_numbers(GithubClient& client, const std::string& repo,
                                                                        std::uint64_t number, std::string_view kind);

}  // namespace wendro::forge
