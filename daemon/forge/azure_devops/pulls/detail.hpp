#pragma once
// One Azure DevOps pull request in full: its description and status, its build policies and
// statuses (and the checks summary they make), its threads, its linked work items, and the
// changed files of its latest iteration with the diffs computed here from both versions.
// Calls block (run them on the blocking pool).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/forge/azure_devops/api/client.hpp"
#include "daemon/forge/azure_devops/api/item_readers.hpp"
#include "protocol/azure_devops/azure_devops_detail.hpp"

namespace wendro::forge {

inline constexpr std::size_t kPullFilesListed = 300;
inline constexpr std::size_t kDiffBudget = 524288;
inline constexpr std::size_t kFileReadLimit = 524288;

std::optional<std::uint64_t> latest_ado_iteration_id(const json::Value& reply);
std::vector<std::uint64_t> parse_ado_work_item_refs(const json::Value& reply);
std::vector<AzureDevopsPolicy> parse_ado_pull_statuses(const json::Value& reply);

// One version of a file as read: its bytes, too large, or the read's failure; none when the
// file has no such version.
struct FileVersion {
  std::optional<std::string> bytes;
  bool too_large = false;
  std::optional<ForgeError> failure;
};
// The file entry of one change from its two versions; the budget and the truncated flag are
// shared by all files of the detail. Fails only on a throttled read.
ForgeResult<GithubPrFile> pull_file_diff(const PullFileChange& change, const FileVersion& old_version,
                                         const FileVersion& new_version, std::size_t& budget, bool& files_truncated);

ForgeResult<AzureDevopsPullDetail> read_pull_detail(AzureDevopsClient& client, const Uuid& account_id,
                                                    std::string_view repo_key, std::uint64_t pull_id);

}  // namespace wendro::forge
