#pragma once
// One Azure DevOps build read in full (the build and its timeline), one of its logs (only the
// tail of a long one, its line timestamps removed), and the build actions: retry the failed
// jobs, queue the build again, cancel it. Calls block (run them on the blocking pool).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/forge/azure_devops/api/client.hpp"
#include "protocol/azure_devops/azure_devops_actions.hpp"
#include "protocol/azure_devops/azure_devops_detail.hpp"

namespace wendro::forge {

inline constexpr std::size_t kLogFetchLimit = 131072;
inline constexpr std::size_t kLogTextLimit = 65536;

// "org/project": exactly two valid names, else "'{}' is not an org/project project".
Result<std::pair<std::string, std::string>> parse_project_key(std::string_view key);
// "/{org}/{project}", both encoded.
std::string project_api_prefix(std::string_view org, std::string_view project);

std::vector<AzureDevopsTimelineRecord> parse_ado_timeline(const json::Value& reply);

ForgeResult<AzureDevopsBuildDetail> read_build_detail(AzureDevopsClient& client, const Uuid& account_id,
                                                      std::string_view project_key, std::uint64_t build_id);
struct FetchedLog {
  std::string bytes;
  bool truncated = false;
};
ForgeResult<FetchedLog> fetch_log_tail(AzureDevopsClient& client, std::string_view path, std::size_t limit);
// The log's text (at most 65536 bytes) and whether anything was cut.
ForgeResult<std::pair<std::string, bool>> read_build_log(AzureDevopsClient& client, std::string_view project_key,
                                                         std::uint64_t build_id, std::uint64_t log_id);

std::string_view build_action_audit_name(const AzureDevopsBuildAction& action);
std::string_view build_action_phrase(const AzureDevopsBuildAction& action);
ForgeResult<std::string> apply_build_action(AzureDevopsClient& client, std::string_view project_key, std::uint64_t build_id,
                                            const AzureDevopsBuildAction& action);

}  // namespace wendro::forge
