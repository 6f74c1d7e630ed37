// The overview built from the board: card counts by column, the 10 newest runs, the run's
// short form.

#include <gtest/gtest.h>

#include "daemon/factory/engine/snapshots.hpp"

namespace wendro::factory {
namespace {

// Boards and runs are filled in by hand, in memory, and handed straight to project_overviews and
// run_summary, so no engine or store takes part. One project's runs are spread over two nodes,
// which makes the merge across nodes and its order part of the check.
TEST(ProjectOverviews, CountsCardsAndListsTheTenNewestRuns) {
  FactoryBoard board;
  FactoryProject project, removed;
  project.id = Uuid::v4();
  removed.id = Uuid::v4();
  removed.removed = true;
  board.projects = {removed, project};
  for (auto column : {FactoryColumn::Ready, FactoryColumn::Ready, FactoryColumn::Done}) {
    FactoryCard card;
    card.project_id = project.id;
    card.column = column;
    board.cards.push_back(card);
  }
  board.nodes.resize(2);
  for (int i = 0; i < 12; ++i) {
    FactoryItem item;
    item.project_id = project.id;
    item.title = "run " + std::to_string(i);
    // Run 11 gets the time of run 5, so the newest first are 10, 9, 8, 7, 6, then the tie of 5 and
    // 11, then 4, 3, 2. Runs 1 and 0 fall off the end.
    item.updated_at = Timestamp(1'800'000'000 + (i == 11 ? 5 : i), 0);  // two share a time
    // Runs 5 and 11 are both odd and land on node 1, so their tie keeps the order they were added
    // in.
    board.nodes[i % 2].items.push_back(item);
  }
  FactoryProjectStats stats;
  stats.project_id = project.id;
  stats.today_cost_micros = 7;
  board.nodes[1].stats.push_back(stats);

  const auto overviews = project_overviews(board);
  // The removed project comes first on the board, yet gets no overview.
  ASSERT_EQ(overviews.size(), 1u);
  const auto& o = overviews[0];
  EXPECT_EQ(o.cards, (std::map<std::string, std::uint32_t>{{"done", 1}, {"ready", 2}}));
  ASSERT_EQ(o.recent_runs.size(), 10u);
  EXPECT_EQ(o.recent_runs[0].title, "run 10");
  EXPECT_EQ(o.recent_runs[5].title, "run 5");  // gathered first: node 0's, then node 1's
  EXPECT_EQ(o.recent_runs[6].title, "run 11");
  ASSERT_TRUE(o.stats);
  EXPECT_EQ(o.stats->today_cost_micros, 7);
}

TEST(RunSummary, CutsTheDetailAndCountsBlockingFindings) {
  FactoryItem item;
  std::string detail;
  for (int i = 0; i < 250; ++i) detail += "é";  // 500 bytes, 250 characters
  detail += std::string(250, 'x');
  item.detail = detail;
  item.review = FactoryReview{"m", {{FactorySeverity::P1, {}, "a"}, {FactorySeverity::P1, {}, "b"}, {FactorySeverity::P2, {}, "c"}}, "", {}};
  const auto s = run_summary(item);
  ASSERT_TRUE(s.detail);
  // The cut is at 300 characters: 250 of two bytes each, then 50 of one byte.
  EXPECT_EQ(s.detail->size(), 500u + 50u);
  EXPECT_EQ(s.blocking_findings, 2u);
  EXPECT_EQ(s.review_model, "m");
  EXPECT_EQ(run_summary(FactoryItem{}).blocking_findings, 0u);
}

}  // namespace
}  // namespace wendro::factory
