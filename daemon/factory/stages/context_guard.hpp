#pragma once
// What every pass over a run does before its state's own work while an agent turn runs: a run
// whose agent waits for its plan's usage limit to reset waits with it (its turn's hour never
// runs out meanwhile); the context guard reads the running turn, announces a runaway sign once
// per kind, stops a turn that outgrew its limits or runs away, and moves a conversation past its
// soft size to a fresh one through a written hand-off.

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"

namespace wendro::factory {

extern const std::string_view kUsageLimitText;

// An outcome that ends the pass, or none: the state's own work goes on.
boost::asio::awaitable<Result<std::optional<StepOutcome>>> guard_agent_turn(const FactoryEngine& engine, FactoryItem& item,
                                                                            Internal& internal);

}  // namespace wendro::factory
