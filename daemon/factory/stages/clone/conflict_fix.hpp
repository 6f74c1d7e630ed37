#pragma once
// The target branch brought into a run's clone. A plain merge when the clone's branch lacks the
// latest target, and, when an approved change does not merge cleanly, a turn that hands the
// merge back to the run's agent (at most twice; then the owner decides).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"

namespace wendro::factory {

inline constexpr std::uint32_t kMaxConflictFixTurns = 2;

// The mirror's latest `target` fetched into the clone as `origin/{target}` and merged into the
// clone's branch, as the run's account. None: the branch already holds it and nothing ran.
// Otherwise git's output and whether the merge went through; a merge that does not is aborted,
// leaving the clone as it was. A merge that went through records the target's commit as the
// run's base. Errors: the mirror's, the transfer's, or a script that could not run.
struct CloneMerge {
  std::string output;
  bool success = false;
};
boost::asio::awaitable<Result<std::optional<CloneMerge>>> merge_target_into_clone(const FactoryEngine& engine,
                                                                                  const ForgeCredentialLookup& credentials,
                                                                                  const FactoryItem& item, Internal& internal,
                                                                                  std::string target);

// `gave_up` holds the text for the owner when no turn was sent because the agent already had
// its attempts; none: the turn was sent and `fix_trigger` is "conflicts". `credentials` reach a
// forge project's mirror (unused for a folder project). Errors leave `conflict_fixes` unchanged,
// except a failed send, which comes after the attempt was counted.
struct ConflictFixTurn {
  std::optional<std::string> gave_up;
};
boost::asio::awaitable<Result<ConflictFixTurn>> send_conflict_fix_turn(const FactoryEngine& engine, const ForgeCredentialLookup& credentials,
                                                                       FactoryItem& item, Internal& internal);

}  // namespace wendro::factory
