// Notifications: the seven-day and 500-row retention, the cursor read and resolving.

#include "daemon/db/general/notifications.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

// Runs notifications through save, the cursor read and resolve, with small made-up times. Saving
// also prunes, and age is measured against the notifications' own times, not the wall clock;
// otherwise rows dated 1970 would vanish at once. The loads return the oldest row first, which the
// tests use to see what a prune removed.
struct NotificationsTest : testing::StoreTest {
  static NotificationRecord note(const std::string& id, std::int64_t at, const char* kind = "attention") {
    return NotificationRecord{id, at, kind, std::string("s"), {}, "t", "b", {}, {}, {}};
  }
  std::size_t count() { return load_notifications_since(*db, INT64_MIN)->size(); }
};

TEST_F(NotificationsTest, AgePruneIsStrictlyOlderThanSevenDays) {
  ASSERT_TRUE(save_notification(*db, note("old", 1000)));
  ASSERT_TRUE(save_notification(*db, note("edge", 1000 + kNotificationMaxAgeMs)));
  EXPECT_EQ(count(), 2u);
  // This is seven days and 1 ms after "old", which therefore goes, while "edge" is just 1 ms old.
  ASSERT_TRUE(save_notification(*db, note("later", 1001 + kNotificationMaxAgeMs)));
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(load_notifications_since(*db, INT64_MIN)->front().id, "edge");
}

TEST_F(NotificationsTest, CountPruneAndCursorRead) {
  for (int i = 1; i <= 501; ++i) ASSERT_TRUE(save_notification(*db, note(std::to_string(i), i)));
  auto all = load_notifications_since(*db, INT64_MIN);
  ASSERT_EQ(all->size(), 500u);
  EXPECT_EQ(all->front().id, "2");
  ASSERT_TRUE(save_notification(*db, note("ancient", 0)));  // saved, then pruned at once
  EXPECT_EQ(count(), 500u);
  // The cursor is exclusive: the row at exactly 500 is not returned again.
  auto after = load_notifications_since(*db, 500);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().id, "501");
}

TEST_F(NotificationsTest, ResolvingKeepsTheFirstTimeAndOnlyTouchesAttention) {
  ASSERT_TRUE(save_notification(*db, note("a", 10)));
  ASSERT_TRUE(save_notification(*db, note("b", 11, "done")));
  ASSERT_TRUE(resolve_attention_notifications(*db, "s", 20));
  ASSERT_TRUE(resolve_attention_notifications(*db, "s", 30));
  auto all = load_notifications_since(*db, 0);
  // The second resolve, at 30, leaves the time already set.
  EXPECT_EQ((*all)[0].resolved_at_ms, std::optional<std::int64_t>(20));
  // This row shares the source "s" but has the kind "done", so resolving passes it by.
  EXPECT_FALSE((*all)[1].resolved_at_ms);
  ASSERT_TRUE(save_notification(*db, note("a", 10)));  // a new save replaces the resolution too
  EXPECT_FALSE(load_notifications_since(*db, 0)->front().resolved_at_ms);
}

}  // namespace
}  // namespace wendro::db
