#pragma once
// What a run has spent: the cost its agents' programs reported in their transcripts, brought
// onto the run (never lowered) and onto its spend of the local day, and the budget the rules
// give one run.

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "util/timestamp.hpp"

namespace wendro::factory {

// Millionths of a dollar the agent's program reported. A Claude program reports the total of
// its session on each result, and starts again from nothing when it is started again (its
// "init" line): the last total of each start, summed. OpenCode and OpenRouter agents report each
// response's cost on its "step_finish" line: those are summed. Codex reports no cost.
std::int64_t transcript_cost_micros(AgentProvider provider, const std::vector<std::string>& lines);

// Dollars as millionths, rounded half away from zero; not a number is 0, beyond the range clamped.
std::int64_t budget_micros(double usd);

// The run's cost from its agent and its current reviewer plus the earlier reviewers' cost; a
// growth is added to the day's spend of `now`'s local day.
Result<void> refresh_item_cost(const FactoryEngine& engine, FactoryItem& item, Internal& internal, Timestamp now);

// "the item spent more than its ${:.2} budget" when the run's own spend (its cost minus the
// cost that does not count against it) is above `max_usd`; none while it is within.
std::optional<std::string> budget_exceeded(const FactoryItem& item, const Internal& internal, double max_usd);

}  // namespace wendro::factory
