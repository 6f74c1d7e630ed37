// Reading team rows: strict and optional columns.

#include "daemon/db/teams/team_rows.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

// Reads a team row that was inserted with raw SQL, first with several columns left to their
// defaults and then with a value of the wrong type, which must fail the query.
TEST(TeamRows, StrictAndOptionalColumns) {
  testing::TempDir dir;
  auto db = testing::open_fresh_store(dir.file("data.sqlite3"));
  ASSERT_TRUE(db);
  testing::RawDb raw(dir.file("data.sqlite3"));
  raw.exec("INSERT INTO teams (id, name, leader_session_id, created_at, last_active, worker_results)"
           " VALUES ('t', 'n', 'l', 'c', 'a', '')");
  auto guard = lock_db((*db)->writer());
  ASSERT_TRUE(guard);
  auto rows = query_team_rows(guard->conn());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const TeamRow& t = rows->front();
  // The insert does not name headless, leader_agent or permission_mode, so these values come from
  // the schema's defaults.
  EXPECT_EQ(t.headless, std::optional<std::int64_t>(0));
  EXPECT_EQ(t.worker_results, "");
  EXPECT_EQ(t.leader_agent, "{\"kind\":\"claude\"}");
  EXPECT_FALSE(t.origin);
  EXPECT_EQ(t.permission_mode, std::optional<std::string>("bypass"));
  raw.exec("UPDATE teams SET headless = 'yes'");
  auto bad = query_team_rows(guard->conn());
  ASSERT_FALSE(bad);
  // The error gives the column's position in the query, so a column added before headless changes
  // this number.
  EXPECT_NE(bad.error().to_string().find("index: 12"), std::string::npos);
}

}  // namespace
}  // namespace wendro::db
