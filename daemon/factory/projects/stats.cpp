/*
 * Folds stored runs into the counters clients show, and separately totals the goal cards in Done
 * with their runs' cost. The first function does not filter by project, so its caller must pass
 * just the runs to count; the second picks the project's cards and runs itself. Both dereference
 * the pointers they get without a check, so none may be null.
 */
#include "daemon/factory/projects/stats.hpp"

#include <unordered_set>

namespace wendro::factory {
namespace {

using S = FactoryState;

bool finished(S state) { return state == S::Merged || state == S::Failed || state == S::Abandoned; }

}  // namespace

FactoryStats factory_stats(const std::vector<const StoredRun*>& runs) {
  FactoryStats s;
  for (const StoredRun* run : runs) {
    const FactoryItem& item = run->item;
    const Internal& internal = run->internal;
    if (item.state == S::Merged) {
      ++s.merged;
      s.merged_cost_micros += item.cost_micros;
      s.merged_ci_fix_attempts += item.ci_fix_attempts;
      // `reworked` stays out of both counters while it holds no value: merged runs with true,
      // false and nothing give `rework_checked` 2 and `reworked` 1.
      if (internal.reworked) {
        ++s.rework_checked;
        if (*internal.reworked) ++s.reworked;
      }
      // A merged run without a risk is in `merged` but in no tier, so the tiers may add up to less
      // than `merged`.
      if (item.risk) ++s.merged_by_tier[static_cast<std::size_t>(item.risk->tier)];
    }
    if (item.state == S::Abandoned) ++s.abandoned;
    if (item.state == S::PlanReview || item.state == S::ReviewWait || item.state == S::WaitingOwner) ++s.waiting_on_owner;
    if (item.audit) {
      switch (*item.audit) {
        case FactoryAudit::Pending: ++s.audit_pending; break;
        case FactoryAudit::Clean: ++s.audit_clean; break;
        case FactoryAudit::Finding: ++s.audit_findings; break;
      }
    }
    if (item.pull_number && !finished(item.state)) ++s.open_pulls;
    // A zero peak is left out, so it cannot pull an average down: finished runs with peaks 0, 100
    // and 300 give a sum of 400 over 2 runs.
    if (finished(item.state) && item.context.peak_tokens != 0) {
      s.peak_context_sum += item.context.peak_tokens;
      ++s.peak_context_runs;
    }
    s.context_refreshes += item.context.refreshes;
    s.context_stops += internal.context.context_stops;
    s.runaway_stops += internal.context.runaway_stops;
  }
  return s;
}

DoneGoalTotals done_goal_totals(const Uuid& project_id, const std::vector<const StoredRun*>& runs,
                                const std::vector<const CardSummary*>& cards) {
  DoneGoalTotals totals;
  // Filled before the runs are read, since their cost is looked up by card id; a card listed twice
  // counts once.
  std::unordered_set<Uuid> goals;
  for (const CardSummary* card : cards)
    if (card->project_id == project_id && !card->removed && !card->parent_id && card->column == FactoryColumn::Done)
      goals.insert(card->id);
  totals.done_goals = static_cast<std::uint32_t>(goals.size());
  for (const StoredRun* run : runs)
    if (run->item.project_id == project_id && goals.contains(run->item.card_id)) totals.cost_micros += run->item.cost_micros;
  return totals;
}

}  // namespace wendro::factory
