// Durable notifications stored in the background, against a real store file.

#include "daemon/notifications/durable.hpp"

#include <gtest/gtest.h>

#include "daemon/db/general/notifications.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::notifications {
namespace {

// Hands records to a pool of one thread and reads them back from a real store. The calls return
// before the write is done, so the tests look at the store only through stored(), which waits for
// the pool first.
class Durable : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(db);
    db_ = *db;
  }
  // Every record handed to the pool so far is stored (or dropped) once this returns.
  std::vector<NotificationRecord> stored() {
    // Waiting ends the pool's thread, so a record handed over after this call would not be
    // written: call stored() once, at the end of a test.
    pool_.wait();
    auto rows = db::load_notifications_since(*db_, 0);
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<NotificationRecord>{};
  }

  db::testing::TempDir dir_;
  boost::asio::thread_pool pool_{1};
  db::DatabaseHandle db_;
};

TEST_F(Durable, ARecordIsStoredWithoutWaitingAndReplacedByItsId) {
  auto record = notification_record("agent_idle", "chat:a", std::nullopt, "Agent finished", "Stopped working in /w", 1000);
  // 36 is the length of a UUID in its hyphenated text form.
  EXPECT_EQ(record.id.size(), 36u);
  EXPECT_FALSE(record.resolved_at_ms);
  record_durable_notification({db_, &pool_}, record);
  // The id stays and only the body changes. One pool thread runs the writes in the order given, so
  // the later body wins.
  record.body = "later";
  record_durable_notification({db_, &pool_}, record);
  notify({db_, &pool_}, "task_failure", std::nullopt, "node-1", "Backup failed", "exit 1", 2000);
  const auto rows = stored();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, record.id);
  EXPECT_EQ(rows[0].body, "later") << "the same id keeps the later record";
  EXPECT_EQ(rows[1].kind, "task_failure");
  EXPECT_EQ(rows[1].node_id, "node-1");
  EXPECT_FALSE(rows[1].session_id);
}

TEST_F(Durable, WithoutADatabaseNothingHappens) {
  record_durable_notification({nullptr, &pool_}, notification_record("attention", "s", std::nullopt, "t", "b", 1));
  // Without a pool the record is dropped, not written on the caller's thread.
  record_durable_notification({db_, nullptr}, notification_record("attention", "s", std::nullopt, "t", "b", 1));
  EXPECT_TRUE(stored().empty());
}

}  // namespace
}  // namespace wendro::daemon::notifications
