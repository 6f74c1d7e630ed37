#pragma once
// A verified folder run's risk and size: the tier from the change, the risk rules of the
// target branch's `.wendro/factory/risk.toml` (never the agent's copy) and the project's, and
// the agent's own `Risk:` line; a large change raised to T2 and the card's tier raised with it;
// a change over the size limit asked once to shrink, then left to the owner; and a rebased
// change that is byte for byte the one already reviewed counted as reviewed.

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/risk/diff.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

inline constexpr std::uint64_t kLargeChangeLines = 400;

// Sets the run's risk; an outcome when the run does not go on to its later stages.
boost::asio::awaitable<Result<std::optional<StepOutcome>>> review_verified_run(const FactoryEngine& engine, FactoryItem& item,
                                                                               Internal& internal, const FactoryProject& project,
                                                                               const RepoConfig& rules, const RunPlace& place,
                                                                               const ChangeFacts& change);

}  // namespace wendro::factory
