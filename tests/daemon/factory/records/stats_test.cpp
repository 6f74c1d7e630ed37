// A project's run statistics: which runs each counter takes, and the goal cards in Done with
// the cost of their own runs.

#include <gtest/gtest.h>

#include "daemon/factory/projects/stats.hpp"

namespace wendro::factory {
namespace {

using S = FactoryState;

// Only the state is set. The other fields keep StoredRun's defaults, so a test fills in just what
// its counters look at.
StoredRun run(S state) {
  StoredRun r;
  r.item.state = state;
  return r;
}

// The pointers refer into `runs`, so that vector must outlive them and must not grow afterwards;
// the tests call this once all runs are added.
std::vector<const StoredRun*> pointers(const std::vector<StoredRun>& runs) {
  std::vector<const StoredRun*> out;
  for (const auto& r : runs) out.push_back(&r);
  return out;
}

TEST(ProjectStats, EachRunCountsInEveryCounterItMeets) {
  std::vector<StoredRun> runs;
  // Each reference is filled in before the next emplace_back, which may move the vector's elements
  // and leave earlier references dangling.
  auto& merged = runs.emplace_back(run(S::Merged));  // tier T2, reworked, an open pull no longer
  merged.item.risk = FactoryRisk{FactoryTier::T2, {}};
  merged.item.cost_micros = 1'500;
  merged.item.ci_fix_attempts = 2;
  merged.item.pull_number = 4;
  merged.item.context.peak_tokens = 70'000;
  merged.item.context.refreshes = 1;
  merged.internal.reworked = true;
  merged.internal.context.context_stops = 1;
  auto& checked = runs.emplace_back(run(S::Merged));  // no risk: not in merged_by_tier
  checked.item.cost_micros = 500;
  // An explicit false still counts as checked, so `rework_checked` becomes 2 while `reworked`
  // stays at 1.
  checked.internal.reworked = false;
  checked.item.audit = FactoryAudit::Clean;
  auto& failed = runs.emplace_back(run(S::Failed));  // a pull number, but finished
  failed.item.pull_number = 5;
  failed.item.audit = FactoryAudit::Finding;
  failed.internal.context.runaway_stops = 2;
  auto& queued = runs.emplace_back(run(S::Queued));  // a peak, but not finished
  queued.item.context.peak_tokens = 50'000;
  queued.item.context.refreshes = 2;
  auto& abandoned = runs.emplace_back(run(S::Abandoned));  // finished with a peak
  abandoned.item.context.peak_tokens = 50'000;
  abandoned.item.audit = FactoryAudit::Pending;
  // All three share pull number 9 and still give three open pulls: the counter takes runs, not
  // distinct pull numbers.
  for (S waiting : {S::PlanReview, S::ReviewWait, S::WaitingOwner}) runs.emplace_back(run(waiting)).item.pull_number = 9;

  const FactoryStats s = factory_stats(pointers(runs));
  EXPECT_EQ(s.merged, 2u);
  EXPECT_EQ(s.abandoned, 1u);
  EXPECT_EQ(s.waiting_on_owner, 3u);
  EXPECT_EQ(s.merged_cost_micros, 2'000);
  EXPECT_EQ(s.merged_ci_fix_attempts, 2u);
  EXPECT_EQ(s.reworked, 1u);
  EXPECT_EQ(s.rework_checked, 2u);
  // Index 2 is T2. The entries add up to 1 although two runs merged, because the second has no
  // risk to take a tier from.
  EXPECT_EQ(s.merged_by_tier, (std::array<std::uint32_t, 4>{0, 0, 1, 0}));
  EXPECT_EQ(s.audit_pending, 1u);
  EXPECT_EQ(s.audit_clean, 1u);
  EXPECT_EQ(s.audit_findings, 1u);
  EXPECT_EQ(s.open_pulls, 3u) << "only the three waiting runs: merged and failed runs are finished";
  // 70'000 from the first merged run plus 50'000 from the abandoned one. Four runs are finished,
  // but the other two have no peak, so the run count is 2.
  EXPECT_EQ(s.peak_context_sum, 120'000u);
  EXPECT_EQ(s.peak_context_runs, 2u);
  // One refresh from the merged run plus two from the queued one: unlike the peaks, refreshes
  // count before a run is finished.
  EXPECT_EQ(s.context_refreshes, 3u);
  EXPECT_EQ(s.context_stops, 1u);
  EXPECT_EQ(s.runaway_stops, 2u);
  EXPECT_EQ(factory_stats({}), FactoryStats{});
}

TEST(ProjectStats, DoneGoalsAndTheCostOfTheirOwnRuns) {
  const Uuid project = Uuid::v4();
  // A nil `in` means the test's own project, and `child` gives the card a random parent, which is
  // enough to stop it being a goal.
  auto card = [&](FactoryColumn column, bool child = false, bool removed = false, Uuid in = Uuid{}) {
    FactoryCard c;
    c.id = Uuid::v4();
    c.project_id = in == Uuid{} ? project : in;
    c.column = column;
    c.removed = removed;
    if (child) c.parent_id = Uuid::v4();
    return c;
  };
  const std::vector<FactoryCard> cards{card(FactoryColumn::Done), card(FactoryColumn::Done),
                                       card(FactoryColumn::Done, true), card(FactoryColumn::Done, false, true),
                                       card(FactoryColumn::Review), card(FactoryColumn::Done, false, false, Uuid::v4())};
  std::vector<CardSummary> summaries;
  for (const auto& c : cards) summaries.push_back(summarize_card(c));
  std::vector<const CardSummary*> card_pointers;
  // Taken in a second loop, since `summaries` may still move its elements while it is being
  // filled.
  for (const auto& c : summaries) card_pointers.push_back(&c);

  std::vector<StoredRun> runs;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    auto& r = runs.emplace_back(run(S::Merged));
    // Every run names this project, even the one for the other project's card, so that run can
    // only be left out because of its card.
    r.item.project_id = project;
    r.item.card_id = cards[i].id;
    r.item.cost_micros = static_cast<std::int64_t>(10 * (i + 1));
  }
  const auto totals = done_goal_totals(project, pointers(runs), card_pointers);
  EXPECT_EQ(totals.done_goals, 2u);
  EXPECT_EQ(totals.cost_micros, 10 + 20) << "the child card's, the removed one's and the other project's runs do not count";
  EXPECT_EQ(done_goal_totals(project, {}, card_pointers).done_goals, 2u) << "a project without runs still counts its goals";
}

}  // namespace
}  // namespace wendro::factory
