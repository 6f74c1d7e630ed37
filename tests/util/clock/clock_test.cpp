/*
 * Drives a hand-moved clock and the timers built on it, then briefly checks the same waits on the
 * real clock. The tests that wait on the manual clock follow one rhythm: start waits on an
 * io_context, run the loop briefly so they register, advance the clock, then restart and run the
 * loop again so that due completions are delivered. Between these steps waiters() and
 * next_deadline() show what is still registered. One test runs the loop on a second thread instead
 * and polls for progress.
 */
#include "util/clock.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"

namespace wendro {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

TEST(TestClock, TimesMoveOnlyWhenAdvanced) {
  TestClock clock;
  auto s0 = clock.now_steady();
  auto w0 = clock.now_system();
  EXPECT_EQ(clock.now_steady(), s0);
  clock.advance(90s);
  EXPECT_EQ(clock.now_steady() - s0, 90s);
  EXPECT_EQ(clock.now_system() - w0, 90s);
  // A wall-clock jump leaves steady time alone.
  clock.set_system(w0 - 24h);
  // The jump is set from w0, so it overwrites the 90 s already added to system time, while steady
  // time keeps them.
  EXPECT_EQ(clock.now_system(), w0 - 24h);
  EXPECT_EQ(clock.now_steady() - s0, 90s);
}

TEST(TestClock, WaitersResumeAtTheirDeadlineInOrder) {
  TestClock clock;
  asio::io_context io;
  std::vector<std::string> log;
  // The name and duration are copied into the coroutine frame, but the captures stay in the lambda
  // object, which must therefore outlive the coroutines it starts.
  auto sleeper = [&](std::string name, Clock::Duration d) -> asio::awaitable<void> {
    co_await clock.wait_for(d);
    log.push_back(name);
  };
  asio::co_spawn(io, sleeper("late", 10s), asio::detached);
  asio::co_spawn(io, sleeper("early", 5s), asio::detached);
  asio::co_spawn(io, sleeper("now", 0s), asio::detached);
  io.run_for(50ms);
  // A zero wait completes without any advance; the other two stay registered.
  EXPECT_EQ(log, (std::vector<std::string>{"now"}));
  EXPECT_EQ(clock.waiters(), 2u);

  EXPECT_EQ(clock.next_deadline(), clock.now_steady() + 5s);
  clock.advance(4s);
  // A context that ran out of work is stopped and runs no handlers until restart(), so each
  // further round calls it first.
  io.restart();
  io.run_for(50ms);
  EXPECT_EQ(log.size(), 1u);

  clock.advance(30s);  // both due in one step: resumed earliest deadline first
  io.restart();
  io.run_for(50ms);
  // The clock has now moved 34 s, past both deadlines. "late" was spawned before "early", so this
  // order comes from the deadlines and not from spawning.
  EXPECT_EQ(log, (std::vector<std::string>{"now", "early", "late"}));
  EXPECT_EQ(clock.waiters(), 0u);
  EXPECT_FALSE(clock.next_deadline());
}

TEST(TestClock, CancelledWaitThrowsAndUnregisters) {
  TestClock clock;
  asio::io_context io;
  std::string outcome;
  auto race = [&]() -> asio::awaitable<void> {
    // The shorter wait wins; the longer one is cancelled by the operator.
    // race on one thread: the io_context is run by this thread alone.
    auto wait_for_arg = clock.wait_for(1h) || clock.wait_for(1s);
    // The operator yields a variant whose index names the operand that finished, so index 1 is the
    // 1 s wait, written second.
    auto r = co_await (std::move(wait_for_arg));
    outcome = r.index() == 1 ? "short" : "long";
  };
  asio::co_spawn(io, race(), asio::detached);
  io.run_for(50ms);
  EXPECT_EQ(clock.waiters(), 2u);
  clock.advance(1s);
  io.restart();
  io.run_for(50ms);
  EXPECT_EQ(outcome, "short");
  // One second leaves the 1 h wait far from due, so a count of zero means that cancelling took it
  // off the clock.
  EXPECT_EQ(clock.waiters(), 0u);
}

TEST(TestClock, DestroyingTheLoopWithSuspendedWaitersIsSafe) {
  TestClock clock;
  {
    asio::io_context io;
    asio::co_spawn(io, clock.wait_for(1h), asio::detached);
    io.run_for(20ms);
    EXPECT_EQ(clock.waiters(), 1u);
  }
  // Leaving the block destroyed the loop and the suspended coroutine with it. The clock lives on,
  // so the wait must have unregistered itself, or the advance below would reach a dead entry.
  EXPECT_EQ(clock.waiters(), 0u);
  clock.advance(2h);
}

// The Timer used as the daemon uses steady timers: re-armed, cancelled as a wake-up signal,
// waited on with an error code, raced against another wait.
TEST(TestClockTimer, FiresOnlyWhenTheClockReachesItsExpiry) {
  TestClock clock;
  asio::io_context io;
  Timer timer(io, 10s, clock);
  std::vector<boost::system::error_code> results;
  timer.async_wait([&](boost::system::error_code ec) { results.push_back(ec); });
  io.run_for(20ms);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(clock.waiters(), 1u);
  EXPECT_EQ(clock.next_deadline(), clock.now_steady() + 10s);

  // A new expiry cancels the pending wait, as with an asio timer, and the old one no longer fires.
  timer.expires_after(20s);
  io.restart();
  io.run_for(20ms);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], asio::error::operation_aborted);
  timer.async_wait([&](boost::system::error_code ec) { results.push_back(ec); });
  // The new expiry is 20 s from the start, as the clock has not moved yet. At 15 s the old 10 s
  // expiry has passed and nothing fires; 5 s more reach 20 s exactly, which is enough.
  clock.advance(15s);
  io.restart();
  io.run_for(20ms);
  EXPECT_EQ(results.size(), 1u);
  clock.advance(5s);
  io.restart();
  io.run_for(20ms);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[1]);
  EXPECT_EQ(clock.waiters(), 0u);

  // An expired timer completes later waits at once.
  timer.async_wait([&](boost::system::error_code ec) { results.push_back(ec); });
  io.restart();
  io.run_for(20ms);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[2]);
}

TEST(TestClockTimer, ANeverExpiringTimerIsASignalWokenByCancel) {
  TestClock clock;
  asio::io_context io;
  Timer wake(io, Timer::time_point::max(), clock);
  bool woken = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    boost::system::error_code ec;
    // redirect_error stores the error in ec instead of throwing, so the coroutine carries on after
    // the cancel.
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    woken = ec == asio::error::operation_aborted;
  }, asio::detached);
  io.run_for(20ms);
  EXPECT_EQ(clock.waiters(), 0u);        // nothing the clock could ever reach
  EXPECT_FALSE(clock.next_deadline());
  clock.advance(1000h);
  io.restart();
  io.run_for(20ms);
  EXPECT_FALSE(woken);
  // cancel() returns how many pending waits it ended; the coroutine itself resumes in the next run
  // of the loop.
  EXPECT_EQ(wake.cancel(), 1u);
  io.restart();
  io.run_for(20ms);
  EXPECT_TRUE(woken);
}

TEST(TestClockTimer, AdvancingFromAnotherThreadResumesOnTheTimersExecutor) {
  TestClock clock;
  asio::io_context io;
  // Without the guard, run() could return at once if the thread started before the coroutine was
  // spawned.
  auto guard = asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  std::atomic<bool> done = false;
  // Not atomic: it is written before done is set and read after the thread is joined.
  std::thread::id resumed_on;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await clock.wait_for(5s);
    resumed_on = std::this_thread::get_id();
    done = true;
  }, asio::detached);
  // If the clock advanced before the wait began, the deadline would be counted from the later time
  // and not be reached.
  EXPECT_TRUE(test_support::eventually([&] { return clock.waiters() == 1; }, 5s, "the wait to start"));
  clock.advance(5s);
  EXPECT_TRUE(test_support::eventually([&] { return done.load(); }, 5s, "the wait to end"));
  // Taken before join(), after which get_id() no longer names the thread.
  const auto loop_id = loop.get_id();
  guard.reset();
  loop.join();
  EXPECT_EQ(resumed_on, loop_id);
}

TEST(RealClockTimer, WaitsOnTheSteadyClock) {
  asio::io_context io;
  auto start = std::chrono::steady_clock::now();
  Timer timer(io, 20ms);
  // Starts as an error, so a false value at the end proves that the handler ran and reported
  // success.
  boost::system::error_code result = asio::error::would_block;
  timer.async_wait([&](boost::system::error_code ec) { result = ec; });
  io.run();
  EXPECT_FALSE(result);
  // Just a lower bound: a timer may fire late, but not before its expiry.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(RealClock, WaitsOnTheSteadyClock) {
  asio::io_context io;
  auto start = std::chrono::steady_clock::now();
  bool done = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await Clock::real().wait_for(20ms);
    done = true;
  }, asio::detached);
  io.run();
  EXPECT_TRUE(done);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

}  // namespace
}  // namespace wendro
