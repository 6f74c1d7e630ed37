#pragma once
// The counters clients show of how a project's runs went (merged, abandoned, waiting on the
// owner, what merged work cost, audits and rework checks, context use), from the project's runs
// as stored, and its goal cards in Done with what their runs cost.

#include <cstdint>
#include <vector>

#include "daemon/factory/engine/card_summary.hpp"
#include "daemon/factory/projects/daily_spend.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"

namespace wendro::factory {

// Every counter but `done_goals` and `done_goal_cost_micros`; one pass, a run adding to every
// counter whose condition it meets.
FactoryStats factory_stats(const std::vector<const StoredRun*>& runs);

struct DoneGoalTotals {
  std::uint32_t done_goals = 0;
  std::int64_t cost_micros = 0;
};
// The project's goal cards (not removed, without a parent) in Done, and the cost of the runs of
// those cards (runs of their child cards do not count).
DoneGoalTotals done_goal_totals(const Uuid& project_id, const std::vector<const StoredRun*>& runs,
                                const std::vector<const CardSummary*>& cards);

}  // namespace wendro::factory
