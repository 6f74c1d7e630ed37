#pragma once
// The continuous-integration answers about one Azure DevOps pull request that work delivered
// through it needs: whether the builds of its head commit are running, passed or failed, and
// for failed builds the tails of their failed tasks' logs, small enough to hand to an agent.
// Calls block (run them on the blocking pool).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/forge/azure_devops/api/client.hpp"
#include "util/json/value.hpp"

namespace wendro::forge {

inline constexpr std::size_t kCiBuildsListed = 30;
inline constexpr std::size_t kCiLogSections = 4;
inline constexpr std::size_t kCiLogTailBytes = 6000;

enum class PullCiState { none, pending, passed, failed };

struct PullCi {
  PullCiState state = PullCiState::none;
  std::vector<std::uint64_t> failed_build_ids;  // in the order of the builds list
  bool operator==(const PullCi&) const = default;
};

// The state of the builds in a builds list reply that ran for `head_sha` (compared without
// regard to ASCII case): a build not completed makes it pending, whatever else failed.
PullCi ado_builds_ci_state(const json::Value& builds_reply, std::string_view head_sha);

// The newest 30 builds of the pull request's merge reference, judged for the head commit.
// `repo_spec` is "organization/project/repository".
ForgeResult<PullCi> ado_pull_ci_state(AzureDevopsClient& client, std::string_view repo_spec, std::uint64_t pull_number,
                                      std::string_view head_sha);

// "## build {id} / {task}\n{log tail}" for at most four failed tasks over the given builds,
// joined by an empty line; empty when no task failed. A log that cannot be read leaves its
// reason in its section; a timeline that cannot be read fails the whole text.
ForgeResult<std::string> ado_failed_build_logs(AzureDevopsClient& client, std::string_view repo_spec,
                                               const std::vector<std::uint64_t>& build_ids);

}  // namespace wendro::forge
