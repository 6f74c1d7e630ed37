#pragma once
// The project's check command, then its test command, on a run's verified commits: each runs
// unless the rules, the card or a documentation-only change say otherwise; a failure sends the
// agent a fix turn with the output while the shared fix budget lasts, then stops the run.

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/risk/diff.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"

namespace wendro::factory {

// None: both stages passed or did not run.
boost::asio::awaitable<Result<std::optional<StepOutcome>>> run_check_and_test(const FactoryEngine& engine, FactoryItem& item,
                                                                              Internal& internal, const RepoConfig& rules,
                                                                              const RunPlace& place, const std::vector<DiffFile>& files);

}  // namespace wendro::factory
