// The background loop on a test clock: the first pass after its delay, a vault's interval
// (never below a minute), a settings change waking it at once, and the clients told only of
// a pass that changed something.

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "daemon/config/daemon_config.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/notes_sync/sync_loop.hpp"
#include "tests/daemon/notes_sync/sync_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::notes_sync::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class NotesSyncLoop : public SyncTest {
 protected:
  void start(std::uint64_t interval_secs) {
    vault.sync_interval_secs = interval_secs;
    config::DaemonConfig c;
    c.vaults.push_back(vault);
    shared = std::make_unique<config::SharedConfig>(std::move(c));
    state.notes_changed = [this](std::string id) {
      std::lock_guard lock(mutex);
      changed.push_back(std::move(id));
    };
    daemon::spawn_logged(asio::make_strand(ioc), "notes sync test", [this]() -> asio::awaitable<void> {
      co_await run_notes_sync(*shared, state, pool, clock);
    });
    runner = std::thread([this] { ioc.run(); });
  }
  void TearDown() override {
    ioc.stop();
    if (runner.joinable()) runner.join();
    pool.join();
    SyncTest::TearDown();
  }
  // The loop is asleep in its wait, `after` from now.
  void wait_armed(Clock::Duration after) {
    auto deadline = clock.now_steady() + after;
    ASSERT_TRUE(test_support::eventually([&] { return clock.waiters_due_at(deadline) == 1; }, 10s, "the loop's wait"));
  }
  // How many passes listed the bucket (each pull lists it once; the bucket stays small). Only
  // listings count: a pull also fetches a note whose object is newer than its local copy, and
  // the bucket stamps an upload with the wall clock's second, so whether the note just pushed
  // looks newer depends on whether that second turned since the note was written.
  std::size_t passes() {
    std::size_t n = 0;
    for (const auto& request : s3.requests())
      if (request.method == "GET" && (request.path == "/b" || request.path == "/b/")) ++n;
    return n;
  }

  // The loop's frame holds timers of the clock and references to the rest: the loop goes first.
  TestClock clock;
  NotesSyncState state;
  std::unique_ptr<config::SharedConfig> shared;
  std::mutex mutex;
  std::vector<std::string> changed;
  asio::thread_pool pool{1};
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  std::thread runner;
};

TEST_F(NotesSyncLoop, PassesFollowTheIntervalAndASettingsChange) {
  start(30);  // below the floor: every 60 seconds
  wait_armed(kFirstSyncDelay);
  EXPECT_EQ(passes(), 0u);
  clock.advance(kFirstSyncDelay);
  wait_armed(60s);
  EXPECT_EQ(passes(), 1u);
  EXPECT_TRUE(state.last_sync->get("v1"));
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(changed.empty());  // nothing to push or pull
  }

  clock.advance(59s);
  wait_armed(1s);
  EXPECT_EQ(passes(), 1u);
  write_local("a.md", "a");
  clock.advance(1s);
  wait_armed(60s);
  EXPECT_EQ(passes(), 2u);
  EXPECT_EQ(s3.objects().count("a.md"), 1u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(changed, std::vector<std::string>{"v1"});
  }

  state.resync->notify();  // a settings change: every vault due now
  ASSERT_TRUE(test_support::eventually([&] { return passes() == 3u; }, 10s, "a pass after the notice"));
}

TEST(NotesPlainHttp, OnlyEndpointsOffThisMachineAreWarnedAbout) {
  EXPECT_TRUE(plain_http_off_machine("http://s3.example.org"));
  EXPECT_TRUE(plain_http_off_machine("http://10.0.0.5:9000/base"));
  EXPECT_TRUE(plain_http_off_machine("http://[fd00::1]:9000"));
  EXPECT_FALSE(plain_http_off_machine("http://127.0.0.1:9000"));
  EXPECT_FALSE(plain_http_off_machine("http://localhost:9000/x"));
  EXPECT_FALSE(plain_http_off_machine("http://[::1]:9000"));
  EXPECT_FALSE(plain_http_off_machine("https://s3.example.org"));
  EXPECT_FALSE(plain_http_off_machine(std::nullopt));
}

}  // namespace
}  // namespace wendro::notes_sync::testing
