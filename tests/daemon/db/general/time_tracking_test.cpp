// Time tracking: the window query, sync keys, and the trimmed sync log.

#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/db/general/time_tracking.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

// Stores time entries, sync records and connectors as JSON documents and reads them back by time,
// key or target. An entry with a null end is still running, and a removed entry keeps its row with
// a flag, so reads differ in whether they show it. The sync log works apart from these: appending
// also trims the log, counted separately for each target. A raw connection to the same data file
// checks the stored keys and counts.
json::Value entry(int n, const char* start, const char* end, bool removed = false) {
  std::string end_json = end ? fmt::format("\"{}\"", end) : "null";
  return *json::parse(fmt::format(R"({{"id":"77777777-0000-4000-8000-{:012}","start":"{}","end":{},"removed":{},)"
                                 R"("updated_at":"2025-01-01T00:00:00Z"}})",
                                 n, start, end_json, removed ? "true" : "false"));
}

struct TimeTrackingTest : testing::StoreTest {
};

TEST_F(TimeTrackingTest, WindowIsHalfOpenAndSkipsRemovedEntries) {
  // This entry ends exactly where the window starts and is left out; the next one ends a
  // microsecond later and is in.
  ASSERT_TRUE(upsert_time_entry(*db, entry(1, "2025-01-01T09:00:00Z", "2025-01-01T10:00:00Z")));
  ASSERT_TRUE(upsert_time_entry(*db, entry(2, "2025-01-01T09:00:00Z", "2025-01-01T10:00:00.000001Z")));
  ASSERT_TRUE(upsert_time_entry(*db, entry(3, "2025-01-01T12:00:00Z", nullptr)));
  ASSERT_TRUE(upsert_time_entry(*db, entry(4, "2025-01-01T10:30:00Z", nullptr, true)));
  auto window = load_time_entries_in_range(*db, *parse_time("2025-01-01T10:00:00Z"), *parse_time("2025-01-01T11:00:00Z"));
  ASSERT_TRUE(window);
  std::vector<std::string> ids;
  // Position 35 is the last character of the 36-character id, which is enough while the numbers
  // have one digit.
  for (const auto& e : *window) ids.push_back(e.find("id")->as_string().substr(35));
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "3"}));
  // This read goes by the start time: entry 2 ends after 10:00 but began at 09:00, so it does not
  // count.
  EXPECT_EQ(load_time_entries_since(*db, *parse_time("2025-01-01T10:00:00Z"))->size(), 2u);  // 3 and removed 4
  // Entry 4 has no end either, but a removed entry is not running.
  EXPECT_EQ(load_running_time_entries(*db)->size(), 1u);
  EXPECT_FALSE(*load_time_entry(*db, "77777777-0000-4000-8000-000000000009"));
}

TEST_F(TimeTrackingTest, SyncAndConnectorKeys) {
  auto sync = [](const char* note) {
    return *json::parse(fmt::format(R"({{"entry_id":"77777777-0000-4000-8000-000000000001","target":"p/c",)"
                                   R"("note":"{}","updated_at":"2025-01-01T00:00:00Z"}})",
                                   note));
  };
  ASSERT_TRUE(upsert_time_sync(*db, sync("one")));
  // The same entry and target give the same key, so the second record replaces the first.
  ASSERT_TRUE(upsert_time_sync(*db, sync("two")));
  auto syncs = load_time_syncs_for_target(*db, "p/c");
  ASSERT_TRUE(syncs);
  ASSERT_EQ(syncs->size(), 1u);
  EXPECT_EQ(syncs->begin()->second.find("note")->as_string(), "two");
  testing::RawDb raw(dir.file("data.sqlite3"));
  EXPECT_EQ(raw.one("SELECT key FROM time_syncs"), "77777777-0000-4000-8000-000000000001:p/c");
  ASSERT_TRUE(upsert_time_connector(
      *db, *json::parse(R"({"plugin_id":"p","connector_id":"c","updated_at":"2025-01-01T00:00:00Z"})")));
  // The connector's key is built from its plugin id and connector id, joined by a slash.
  EXPECT_TRUE(*load_time_connector(*db, "p/c"));
}

TEST_F(TimeTrackingTest, SyncLogKeepsTheNewestTwoThousandPerTarget) {
  // Entry i carries time i and message i. With 2001 appended, the oldest, message 0, must be
  // trimmed.
  for (int i = 0; i < 2001; ++i)
    ASSERT_TRUE(append_time_sync_log(*db, {Timestamp(i, 0), "a", TimeSyncLevel::Info, std::nullopt, std::to_string(i)}));
  // Its time is as old as the trimmed one, but it belongs to another target with room to spare.
  ASSERT_TRUE(append_time_sync_log(*db, {Timestamp(0, 0), "b", TimeSyncLevel::Warn, std::nullopt, "other"}));
  testing::RawDb raw(dir.file("data.sqlite3"));
  EXPECT_EQ(raw.one("SELECT count(*) FROM time_sync_log WHERE target = 'a'"), "2000");
  // The message column holds text, and adding 0 makes SQLite compare it as a number.
  EXPECT_EQ(raw.one("SELECT min(message + 0) FROM time_sync_log WHERE target = 'a'"), "1");
  auto newest = read_time_sync_log(*db, "a", 5);
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->size(), 5u);
  EXPECT_EQ(newest->front().message, "2000");
  raw.exec("UPDATE time_sync_log SET level = 'debug' WHERE target = 'b'");
  // An unknown stored level reads as Info and does not fail the read.
  EXPECT_EQ(read_time_sync_log(*db, "b", 5)->front().level, TimeSyncLevel::Info);
}

}  // namespace
}  // namespace wendro::db
