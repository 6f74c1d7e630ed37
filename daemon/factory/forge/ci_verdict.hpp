#pragma once
// What CI says about the head the factory last pushed for a run's pull request. GitHub's answer
// comes from the poller's published snapshot, and only a red one for the pushed head is asked
// of GitHub again before it counts; GitLab and Azure DevOps are asked directly. A head whose
// checks stay pending for 15 minutes counts as done: some repositories' checks never report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/forge/ci.hpp"
#include "daemon/factory/forge/run_access.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "util/timestamp.hpp"

namespace wendro::factory {

inline constexpr std::int64_t kPendingCountsAsDoneSeconds = 900;

enum class CiVerdict : std::uint8_t { Failing, Done, Waiting, Unknown };

// The state CI reports for `ci_head` measured against the pushed head (letter case aside);
// pending counts from `ci_since`, or from now when it is not set.
CiVerdict verdict_of(std::string_view ci_head, CiState state, std::string_view pushed, std::optional<Timestamp> ci_since, Timestamp now);

struct CiVerdictAnswer {
  CiVerdict verdict = CiVerdict::Unknown;
  std::optional<Error> error;  // a forge call failed; the verdict is then unknown
};

// `forge_pull_head`: the pull request's head as the forge has it; none when there is none.
boost::asio::awaitable<Result<std::optional<std::string>>> forge_pull_head(const RunForgeAccess& access, const FactoryForgeCredential& credential,
                                                                          std::string repo, std::uint64_t pull);
// `forge_ci_state`: the CI state of a commit of the pull request, from the forge.
boost::asio::awaitable<Result<CiState>> forge_ci_state(const RunForgeAccess& access, const FactoryForgeCredential& credential,
                                                       std::string repo, std::uint64_t pull, std::string head);
// `snapshot_pull`: the pull request in the account's last published snapshot.
std::optional<SnapshotPull> snapshot_pull(const RunForgeAccess& access, const FactoryItem& item, std::uint64_t pull);

boost::asio::awaitable<CiVerdictAnswer> ci_verdict(const RunForgeAccess& access, const FactoryItem& item, const Internal& internal,
                                                   const FactoryForgeCredential& credential, std::string pushed, std::uint64_t pull,
                                                   Timestamp now);

}  // namespace wendro::factory
