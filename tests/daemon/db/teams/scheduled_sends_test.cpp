// Scheduled sends: target keys, a resave keeping its place, and strict record decoding.

#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/teams/scheduled_sends.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

// Drives the scheduled send store through a real database file: three records for one agent target
// are saved, one is saved again, and the lists are read back. A second raw connection then checks
// the stored columns and damages a record behind the store's back.
json::Value send(int n, const char* created, const char* text = "hello") {
  return *json::parse(fmt::format(
      R"({{"id":"00000000-0000-4000-8000-{:012}","text":"{}","created_at":"{}",)"
      R"("target":{{"kind":"agent","agent_id":"AAAAAAAA-0000-4000-8000-000000000001"}}}})",
      n, text, created));
}

TEST(ScheduledSends, OrderKeysAndResaves) {
  testing::TempDir dir;
  auto db = testing::open_fresh_store(dir.file("data.sqlite3"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(save_scheduled_send(**db, send(2, "2025-01-31T08:05:09.12Z")));
  ASSERT_TRUE(save_scheduled_send(**db, send(1, "2025-01-31T08:05:09.12Z")));
  ASSERT_TRUE(save_scheduled_send(**db, send(3, "2025-01-30T00:00:00Z")));
  testing::RawDb raw(dir.file("data.sqlite3"));
  // The target's upper-case agent id is stored in lower case, and the fraction .12 is padded to
  // nine digits.
  EXPECT_EQ(raw.one("SELECT target, created_at FROM scheduled_sends WHERE id LIKE '%1'"),
            "chat:aaaaaaaa-0000-4000-8000-000000000001|2025-01-31T08:05:09.120000000Z");

  // The resave replaces the text but not the place: sorted by its new 2026 time, send 3 would come
  // last.
  ASSERT_TRUE(save_scheduled_send(**db, send(3, "2026-01-01T00:00:00Z", "changed")));
  auto all = list_scheduled_sends(**db);
  ASSERT_TRUE(all);
  std::vector<std::string> order;
  // A UUID has 36 characters, so substr(35) is the last digit of the id. Sends 1 and 2 share a
  // time and come back by id, although 2 was saved first.
  for (const auto& s : *all) order.push_back(s.find("text")->as_string() + s.find("id")->as_string().substr(35));
  EXPECT_EQ(order, (std::vector<std::string>{"changed3", "hello1", "hello2"}));
  json::Value target = *send(1, "x").find("target");
  EXPECT_EQ(list_scheduled_sends_for_target(**db, target)->size(), 3u);
  EXPECT_EQ(schedule_target_key(*json::parse(R"({"kind":"session","session_id":"bbbbbbbb-0000-4000-8000-000000000002"})")),
            "session:bbbbbbbb-0000-4000-8000-000000000002");

  // One unreadable record fails the whole list, while loading another send by id still works.
  raw.exec("UPDATE scheduled_sends SET record = '{' WHERE id LIKE '%2'");
  EXPECT_EQ(list_scheduled_sends(**db).error().chain().front(), "invalid scheduled send JSON");
  EXPECT_TRUE(*load_scheduled_send(**db, "00000000-0000-4000-8000-000000000001"));
  EXPECT_TRUE(*delete_scheduled_send(**db, "00000000-0000-4000-8000-000000000001"));
  EXPECT_FALSE(*delete_scheduled_send(**db, "00000000-0000-4000-8000-000000000001"));
}

}  // namespace
}  // namespace wendro::db
