// Many terminal launches in flight at once on an event loop served by several threads, as the
// daemon's main loop runs them when one client keeps sessions opening back to back.
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "holder_harness.hpp"

namespace wendro::daemon::pty_holder::testing {
namespace {
namespace asio = boost::asio;

constexpr int kInFlight = 16;
constexpr int kLaunches = 96;

struct Tally {
  std::mutex mutex;
  std::vector<HolderRecord> launched;
  std::vector<std::string> errors;
};

// One of the concurrent openers: launches, drops the link and ends the holder, again and again.
asio::awaitable<void> open_and_end(int rounds, fs::path holders, asio::thread_pool& blocking, Tally& tally) {
  for (int i = 0; i < rounds; ++i) {
    TerminalStart start{.session_id = Uuid::v4(),
                        .program = "/bin/sh",
                        .working_dir = "/",
                        .holders_dir = holders,
                        .output = [](std::string, std::uint64_t) {},
                        .holder_program = kDaemon};
    auto launched = co_await launch_holder(std::move(start), blocking);
    if (!launched) {
      std::lock_guard lock(tally.mutex);
      tally.errors.push_back(launched.error().to_string());
      continue;
    }
    {
      std::lock_guard lock(tally.mutex);
      tally.launched.push_back(launched->record);
    }
    launched->link.reset();
    co_await end_holder(launched->record, blocking);
  }
}

TEST(ConcurrentLaunch, SixteenLaunchesInFlightOnAManyThreadedLoopAllSucceedAndEnd) {
  platform::testing::TempDir tmp;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  asio::thread_pool blocking(4);
  std::vector<std::thread> loop;
  for (int t = 0; t < 4; ++t) loop.emplace_back([&io] { io.run(); });

  Tally tally;
  std::atomic<int> running = kInFlight;
  std::promise<void> all_done;
  for (int i = 0; i < kInFlight; ++i) {
    asio::co_spawn(io, open_and_end(kLaunches / kInFlight, holders_dir(tmp.path()), blocking, tally),
                   [&](std::exception_ptr) {
                     if (--running == 0) all_done.set_value();
                   });
  }
  bool finished = all_done.get_future().wait_for(120s) == std::future_status::ready;
  work.reset();
  if (!finished) io.stop();
  for (auto& t : loop) t.join();
  ASSERT_TRUE(finished);

  EXPECT_TRUE(tally.errors.empty()) << tally.errors.front();
  EXPECT_EQ(tally.launched.size(), static_cast<std::size_t>(kLaunches));
  for (const auto& record : tally.launched)
    EXPECT_TRUE(ends_within(static_cast<pid_t>(record.holder_pid), 10s)) << "holder " << record.holder_pid << " was left running";
}

}  // namespace
}  // namespace wendro::daemon::pty_holder::testing
