// The background loop's upkeep: minute rows older than 30 days folded into their hour, rows
// older than 400 days deleted, chat sources kept whatever their age.

#include <gtest/gtest.h>

#include "daemon/db/general/usage_store.hpp"
#include "daemon/usage/loop.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::usage {
namespace {

struct PruneFold : db::testing::StoreTest {
  static constexpr std::int64_t kNow = 2'000'000'040;  // 40 s past a minute
  void add_minute(std::int64_t at, const std::string& path = "/f") {
    db::UsageBucketDelta d;
    d.bucket = at - ((at % 60) + 60) % 60 + 60;  // a minute that is not on the hour
    if (d.bucket % 3600 == 0) d.bucket += 60;
    d.model = "m";
    d.turns = 1;
    ASSERT_TRUE(db::add_usage(*db, db::UsageIngestState{.path = path}, AgentProvider::Claude, "", "", false, {d}));
  }
};

TEST_F(PruneFold, OldMinutesFoldIntoHoursAndTheOldestGo) {
  const std::int64_t day = 86'400;
  add_minute(kNow - 31 * day);
  add_minute(kNow - 29 * day);
  add_minute(kNow - 401 * day);
  add_minute(kNow - 500 * day, "chat:agent");
  ASSERT_TRUE(prune_and_fold(*db, kNow));
  auto rows = db::query_usage_buckets(*db, 0, kNow, 60).value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].start % 3600, 0);  // 31 days old: now its hour's row
  EXPECT_NE(rows[1].start % 3600, 0);  // 29 days old: still a minute row
  EXPECT_TRUE(db::load_usage_ingest_state(*db, "chat:agent").value());
  EXPECT_FALSE(db::load_usage_ingest_state(*db, "/f").value());  // its mtime (0) is long past
}

}  // namespace
}  // namespace wendro::daemon::usage
