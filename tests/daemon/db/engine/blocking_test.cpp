// Awaiting a store call that runs on the blocking pool, and reading team rows.

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/db/engine/blocking.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/db/teams/team_rows.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

// Both lambdas capture the test's locals by reference, so the coroutine and the pool call must be
// over before the test returns.
TEST(Blocking, CallRunsOnThePoolAndResumesOnTheLoop) {
  testing::TempDir dir;
  auto db = testing::open_fresh_store(dir.file("data.sqlite3"));
  ASSERT_TRUE(db);
  boost::asio::io_context loop;
  boost::asio::thread_pool pool(2);
  std::thread::id loop_thread = std::this_thread::get_id(), call_thread, resumed_thread;
  std::optional<Result<std::vector<SessionRow>>> got;
  boost::asio::co_spawn(
      loop,
      [&]() -> boost::asio::awaitable<void> {
        got = co_await run_blocking(pool, [&] {
          call_thread = std::this_thread::get_id();
          return load_sessions(**db);
        });
        resumed_thread = std::this_thread::get_id();
      },
      boost::asio::detached);
  // The coroutine starts here, not at co_spawn, which merely queues it. run() occupies the test's
  // own thread, which is why loop_thread could be read beforehand, and it returns once the
  // coroutine has finished.
  loop.run();
  pool.join();
  ASSERT_TRUE(got && *got);
  EXPECT_NE(call_thread, loop_thread);
  EXPECT_EQ(resumed_thread, loop_thread);
}

TEST(TeamRows, StrictAndOptionalColumns) {
  testing::TempDir dir;
  auto db = testing::open_fresh_store(dir.file("data.sqlite3"));
  ASSERT_TRUE(db);
  testing::RawDb raw(dir.file("data.sqlite3"));
  // The columns left out here take the table's defaults, which the checks below read back: 0 for
  // headless, a claude leader_agent, bypass for permission_mode, and NULL for origin.
  raw.exec("INSERT INTO teams (id, name, leader_session_id, created_at, last_active, worker_results)"
           " VALUES ('t', 'n', 'l', 'c', 'a', '')");
  auto guard = lock_db((*db)->writer());
  ASSERT_TRUE(guard);
  auto rows = query_team_rows(guard->conn());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const TeamRow& t = rows->front();
  EXPECT_EQ(t.headless, std::optional<std::int64_t>(0));
  EXPECT_EQ(t.worker_results, "");
  EXPECT_EQ(t.leader_agent, "{\"kind\":\"claude\"}");
  EXPECT_FALSE(t.origin);
  EXPECT_EQ(t.permission_mode, std::optional<std::string>("bypass"));
  // SQLite keeps 'yes' as text because it does not convert to a number. An optional field still
  // has to hold the right type: the query fails and names the column's index instead of giving an
  // empty headless.
  raw.exec("UPDATE teams SET headless = 'yes'");
  auto bad = query_team_rows(guard->conn());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("index: 12"), std::string::npos);
}

}  // namespace
}  // namespace wendro::db
