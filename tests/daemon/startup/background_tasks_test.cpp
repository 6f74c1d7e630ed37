// The upkeep tasks against a real store, with periods short enough to watch them run.
#include "daemon/startup/background_tasks.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "daemon/db/sessions/sessions.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Upkeep, CheckpointRunsAtOnceAndEmptiesTheWriteAheadLog) {
  platform::testing::TempDir temp;
  const fs::path& dir = temp.path();
  {
    auto db = db::open_database(dir / "data.sqlite3");
    ASSERT_TRUE(db) << db.error().to_string();
    db::SessionRow row;
    row.id = "00000000-0000-4000-8000-000000000001";
    row.working_dir = "/tmp";
    ASSERT_TRUE(db::save_session(**db, row, {}));
    ASSERT_GT(fs::file_size(dir / "data.sqlite3-wal"), 0u);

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
    for (auto end = std::chrono::steady_clock::now() + 10s;
         fs::file_size(dir / "data.sqlite3-wal") != 0 && std::chrono::steady_clock::now() < end;)
      io.run_for(10ms);
    EXPECT_EQ(fs::file_size(dir / "data.sqlite3-wal"), 0u) << "the first checkpoint does not wait a period";
    io.stop();
    pool.join();
  }
}

}  // namespace
}  // namespace wendro::daemon
