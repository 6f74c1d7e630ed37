// The usage store: buckets merged by their key and summed per step, minute rows folded into
// hours, the prune's cut-offs, and the plan readings kept newest per key.

#include "daemon/db/general/usage_store.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

// Feeds token and cost counts through add_usage and reads them back summed per step. One add
// merges its deltas into the stored buckets and records how far the source was read; rollup then
// folds old minute rows into their hour, and prune deletes old ones. The rules for combining
// differ by column: counts are summed, the largest prompt is kept, and a missing cost stays
// missing only while no cost is known. Plan limit readings are stored apart from the buckets and
// replaced by their reading time.
struct UsageStoreTest : testing::StoreTest {
  // Model, folder and session are fixed, so deltas for the same bucket meet in one row when added
  // for the same account.
  static UsageBucketDelta delta(std::int64_t bucket, std::optional<std::uint64_t> cost, std::uint64_t input = 1,
                                std::uint64_t max_prompt = 1) {
    UsageBucketDelta d;
    d.bucket = bucket;
    d.model = "m";
    d.cwd = "/w";
    d.session_key = "s";
    d.cost_micros = cost;
    d.input_tokens = input;
    d.turns = 1;
    d.max_prompt_tokens = max_prompt;
    return d;
  }
  void add(const std::vector<UsageBucketDelta>& deltas, bool charged = false, std::string path = "/f") {
    auto added = add_usage(*db, UsageIngestState{.path = std::move(path), .offset = 1}, AgentProvider::Claude, "acct", "",
                           charged, deltas);
    ASSERT_TRUE(added) << added.error().to_string();
  }
  // The range covers the bucket times used here, and the step decides the grouping: 60 shows
  // single minutes, 3600 sums whole hours.
  std::vector<UsageBucketRow> rows(std::int64_t step) { return query_usage_buckets(*db, 0, 1'000'000'000, step).value(); }
};

TEST_F(UsageStoreTest, AddingIntoAKeyMergesCountsCostsAndBasis) {
  add({delta(600, std::nullopt, 2, 10)});
  add({delta(600, std::nullopt, 3, 7)});
  auto r = rows(60);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].input_tokens, 5u);
  EXPECT_EQ(r[0].turns, 2u);
  // The maximum of 10 and 7, not their sum.
  EXPECT_EQ(r[0].max_prompt_tokens, 10u);
  EXPECT_EQ(r[0].cost_micros, std::nullopt);  // null plus null stays null
  add({delta(600, 5)}, /*charged=*/true);
  r = rows(60);
  EXPECT_EQ(r[0].cost_micros, 5u);  // null plus 5
  EXPECT_EQ(r[0].cost_basis, UsageCostBasis::Charged);  // the incoming basis replaces the stored one
  EXPECT_EQ(load_usage_ingest_state(*db, "/f").value()->offset, 1u);
}

TEST_F(UsageStoreTest, CountersBeyondTheSignedRangeAreClampedAndAnEmptyBatchStoresOnlyTheState) {
  add({delta(60, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max())});
  // The value is 2^63 - 1, the largest integer an SQLite column can hold; the unsigned maximum
  // does not fit.
  EXPECT_EQ(rows(60)[0].input_tokens, 9223372036854775807u);
  // With no deltas, the call still records the source's state but adds no bucket row.
  add({}, false, "/only-state");
  EXPECT_TRUE(load_usage_ingest_state(*db, "/only-state").value());
  EXPECT_EQ(rows(60).size(), 1u);
}

TEST_F(UsageStoreTest, QueryStepsMustBePositiveAndSumPerStep) {
  EXPECT_EQ(query_usage_buckets(*db, 0, 10, 0).error().to_string(), "usage step must be positive");
  EXPECT_EQ(query_usage_buckets(*db, 0, 10, -60).error().to_string(), "usage step must be positive");
  // 36000 is 10:00 and 36060 is 10:01, so they share an hour; 39600 is 11:00 and starts the next.
  add({delta(36000, 1), delta(36060, std::nullopt), delta(39600, 2)});
  auto hours = rows(3600);
  ASSERT_EQ(hours.size(), 2u);
  EXPECT_EQ(hours[0].start, 36000);
  EXPECT_EQ(hours[0].input_tokens, 2u);
  // One cost is 1 and the other unknown: the sum keeps the known part and does not turn null.
  EXPECT_EQ(hours[0].cost_micros, 1u);
  // An empty range is valid and gives no rows, unlike a step of zero, which is an error.
  EXPECT_TRUE(query_usage_buckets(*db, 100, 100, 60).value().empty());
}

TEST_F(UsageStoreTest, RollupFoldsMinutesIntoTheirHourOnceAndAnyEstimateWins) {
  // 10:00, 10:01 and 10:59 of one key; the on-the-hour row becomes the hour row.
  add({delta(36000, 1, 1, 4), delta(36060, 2, 1, 9)}, /*charged=*/true);
  add({delta(36000 + 59 * 60, std::nullopt, 1, 3)}, /*charged=*/false);
  // The count covers the 10:01 and 10:59 rows that were folded in; the 10:00 row receives them and
  // is not counted.
  EXPECT_EQ(rollup_usage(*db, 50000).value(), 2);
  auto r = rows(60);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].start, 36000);
  EXPECT_EQ(r[0].input_tokens, 3u);
  EXPECT_EQ(r[0].max_prompt_tokens, 9u);
  // The costs 1, 2 and unknown add up to 3.
  EXPECT_EQ(r[0].cost_micros, 3u);
  EXPECT_EQ(r[0].cost_basis, UsageCostBasis::Estimate);
  EXPECT_EQ(rollup_usage(*db, 50000).value(), 0);
  // A minute after the cut-off stays.
  add({delta(60000, 1)});
  // 60000 is 16:40, not on the hour, so it would be folded if the cut-off were ignored.
  EXPECT_EQ(rollup_usage(*db, 50000).value(), 0);
  EXPECT_EQ(rows(60).size(), 2u);
}

TEST_F(UsageStoreTest, PruneKeepsChatSourcesWhateverTheirAge) {
  add({delta(60, 1)}, false, "/old-file");
  add({}, false, "chat:agent");
  // The "chat:" prefix is recognised whatever its case.
  add({}, false, "CHAT:agent2");
  add({delta(7200, 1)}, false, "/other");
  // The bucket at 60 lies before the cut-off of 3600 and goes; the one at 7200 stays.
  EXPECT_EQ(prune_usage(*db, 3600).value(), 1);
  EXPECT_FALSE(load_usage_ingest_state(*db, "/old-file").value());  // mtime 0 < 3600 s
  EXPECT_TRUE(load_usage_ingest_state(*db, "chat:agent").value());
  EXPECT_TRUE(load_usage_ingest_state(*db, "CHAT:agent2").value());
  EXPECT_EQ(rows(60).size(), 1u);
}

TEST_F(UsageStoreTest, PlanReadingsKeepTheNewestAndANamedAccountDropsTheUnnamed) {
  using K = UsageLimitWindowKind;
  // The last number of a reading is the time it was taken, which decides between two readings of
  // the same window.
  ASSERT_TRUE(record_usage_limits(*db, AgentProvider::Claude, "", {{K::Weekly, 10, std::nullopt, 100}, {K::FiveHour, 20, 5, 100}}));
  ASSERT_TRUE(record_usage_limits(*db, AgentProvider::Claude, "", {{K::Weekly, 99, std::nullopt, 50}}));  // older: ignored
  auto loaded = load_usage_limits(*db).value();
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_EQ(loaded[0].windows.size(), 2u);
  // The five-hour window comes first although it was recorded second.
  EXPECT_EQ(loaded[0].windows[0].window, K::FiveHour);
  EXPECT_EQ(loaded[0].windows[1].used_percent, 10);
  ASSERT_TRUE(record_usage_limits(*db, AgentProvider::Claude, "", {{K::Weekly, 30, std::nullopt, 100}}));  // equal: replaces
  EXPECT_EQ(load_usage_limits(*db).value()[0].windows[1].used_percent, 30);
  ASSERT_TRUE(record_usage_limits(*db, AgentProvider::Claude, "me@x", {}));  // nothing read: nothing dropped
  EXPECT_EQ(load_usage_limits(*db).value().size(), 1u);
  // The first real reading under a name removes the unnamed group whole, including its five-hour
  // window, which this reading does not mention.
  ASSERT_TRUE(record_usage_limits(*db, AgentProvider::Claude, "me@x", {{K::Weekly, 1, std::nullopt, 200}}));
  loaded = load_usage_limits(*db).value();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].agent_account, "me@x");
}

}  // namespace
}  // namespace wendro::db
