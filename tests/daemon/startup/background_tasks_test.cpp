// The upkeep tasks against a real store, with periods short enough to watch them run.
#include "daemon/startup/phases/background_tasks.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/engine/store_space.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "tests/support/eventually.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The start's checkpoint copies the log into the store and cuts it, then starts it again at
// once: the log then holds only its header and the one page that starts it, and the next write
// appends to it (with no flush of a new header to wait for).
TEST(Upkeep, CheckpointRunsAtOnceAndStartsTheLogAgain) {
  platform::testing::TempDir temp;
  const fs::path& dir = temp.path();
  {
    auto db = db::open_database(dir / "data.sqlite3");
    ASSERT_TRUE(db) << db.error().to_string();
    db::SessionRow row;
    row.id = "00000000-0000-4000-8000-000000000001";
    row.working_dir = "/tmp";
    ASSERT_TRUE(db::save_session(**db, row, {}));
    std::int64_t page_size = 0;
    {
      auto reader = db::Connection::open((dir / "data.sqlite3").string(), SQLITE_OPEN_READONLY);
      ASSERT_TRUE(reader);
      auto sizes = db::page_counts(*reader);
      ASSERT_TRUE(sizes);
      page_size = sizes->page_size;
    }
    // A log of its 32-byte header and one frame (a 24-byte frame header and a page).
    const auto one_frame_log = static_cast<std::uintmax_t>(32 + 24 + page_size);
    ASSERT_GT(fs::file_size(dir / "data.sqlite3-wal"), one_frame_log);

    boost::asio::io_context io;
    boost::asio::thread_pool pool(1);
    auto limiter = std::make_shared<AuthRateLimiter>(10, 60s, 300s);
    UpkeepPeriods periods{.prune_delay = 1h, .prune_every = 1h, .checkpoint_every = 1h, .auth_eviction_every = 1h};
    start_upkeep_tasks(io.get_executor(), {.pool = &pool,
                                           .db = *db,
                                           .output_keep_rows = 10,
                                           .output_max_age_days = 1,
                                           .auth_limiter = limiter,
                                           .periods = periods});
    EXPECT_TRUE(test_support::eventually(
        [&] {
          io.run_for(10ms);
          return fs::file_size(dir / "data.sqlite3-wal") == one_frame_log;
        },
        10s, "the first checkpoint without waiting a period"));
    io.stop();
    pool.join();
    // The store still holds what was written before the cut.
    auto kept = db::load_sessions(**db);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->front().id, row.id);
    const auto before = fs::file_size(dir / "data.sqlite3-wal");
    row.id = "00000000-0000-4000-8000-000000000002";
    ASSERT_TRUE(db::save_session(**db, row, {}));
    EXPECT_GT(fs::file_size(dir / "data.sqlite3-wal"), before) << "the next write goes on in the started log";
  }
}

// A removed session's output goes in the background, a batch at a time, and the file and its
// write-ahead log give the space back without waiting for the periodic checkpoint, also when
// less than the minimum kept for a live session's writes (16 MiB) was freed.
TEST(Upkeep, RemovedSessionsOutputAndItsSpaceGoInTheBackground) {
  platform::testing::TempDir temp;
  const fs::path file = temp.path() / "data.sqlite3";
  auto db = db::open_database(file);
  ASSERT_TRUE(db) << db.error().to_string();
  db::SessionRow row;
  row.id = "00000000-0000-4000-8000-000000000001";
  row.working_dir = "/tmp";
  ASSERT_TRUE(db::save_session(**db, row, {}));
  db::SharedPendingOutput out;
  for (int i = 0; i < 192; ++i) out.buffer.push(std::string(64 * 1024, 'y'));  // about 12 MiB
  ASSERT_TRUE(db::append_session_output(**db, row.id, out));
  ASSERT_TRUE(db::checkpoint_wal(**db));
  const auto full = fs::file_size(file);
  ASSERT_TRUE(db::delete_session(**db, row.id));

  boost::asio::io_context io;
  boost::asio::thread_pool pool(1);
  UpkeepPeriods periods{.space_return_every = 20ms};
  spawn_logged(io.get_executor(), "store space return",
               [&]() -> boost::asio::awaitable<void> { co_await store_space_task(pool, **db, periods); });
  auto rows = [&] {
    auto lines = db::load_session_output(**db, row.id, -1);
    return lines ? lines->size() : 0u;
  };
  auto size = [](const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
  };
  const fs::path wal = file.string() + "-wal";
  std::int64_t page_size = 0;
  {
    auto reader = db::Connection::open(file.string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(reader);
    auto sizes = db::page_counts(*reader);
    ASSERT_TRUE(sizes);
    page_size = sizes->page_size;
  }
  // The log is cut and started again at once: its header and the one frame that started it.
  const auto one_frame_log = static_cast<std::uintmax_t>(32 + 24 + page_size);
  EXPECT_TRUE(test_support::eventually(
      [&] {
        io.run_for(20ms);
        return rows() == 0 && size(file) < full / 4 && size(wal) > 0 && size(wal) <= one_frame_log;
      },
      20s, "the removed session's output gone and its space returned", [&] {
        return fmt::format("{} rows left, file {} of {} bytes, log {} bytes", rows(), size(file), full, size(wal));
      }));
  io.stop();
  pool.join();
}

// Each pass announces the live sessions (none too), taking the list as it sends, then puts them
// back into the cluster state; the first pass waits a whole period, and a pass after the
// node's stop ends the task.
TEST(Upkeep, OwnershipPassesAnnounceThenReassertAPeriodApart) {
  TestClock clock;
  boost::asio::io_context io;
  std::vector<std::string> calls;
  std::vector<std::string> live;  // none at first
  bool running = true, ended = false;
  SessionOwnershipHooks hooks{
      .live_session_ids = [&] { return live; },
      .announce = [&](const std::function<std::vector<std::string>()>& ids) {
        calls.push_back("announce " + std::to_string(ids().size()));
      },
      .reassert_live_sessions = [&] { calls.push_back("reassert"); },
      .running = [&] { return running; }};
  UpkeepPeriods periods{.ownership_every = 200ms, .clock = &clock};
  spawn_logged(
      io.get_executor(), "session ownership",
      [&]() -> boost::asio::awaitable<void> { co_await session_ownership_task(hooks, periods); }, [&] { ended = true; });
  auto after = [&](std::chrono::milliseconds d) {
    clock.advance(d);
    io.poll();
    io.restart();
  };
  after(0ms);
  after(199ms);
  EXPECT_TRUE(calls.empty()) << "the first pass does not come at once";
  after(1ms);
  EXPECT_EQ(calls, (std::vector<std::string>{"announce 0", "reassert"}));
  live = {"a", "b"};
  after(199ms);
  EXPECT_EQ(calls.size(), 2u);
  after(1ms);
  EXPECT_EQ(calls, (std::vector<std::string>{"announce 0", "reassert", "announce 2", "reassert"}));
  running = false;
  after(200ms);
  EXPECT_EQ(calls.size(), 4u) << "no pass after the stop";
  EXPECT_TRUE(ended);
  io.stop();
}

}  // namespace
}  // namespace wendro::daemon
