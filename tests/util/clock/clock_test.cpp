#include "util/clock.hpp"

#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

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
  EXPECT_EQ(clock.now_system(), w0 - 24h);
  EXPECT_EQ(clock.now_steady() - s0, 90s);
}

TEST(TestClock, WaitersResumeAtTheirDeadlineInOrder) {
  TestClock clock;
  asio::io_context io;
  std::vector<std::string> log;
  auto sleeper = [&](std::string name, Clock::Duration d) -> asio::awaitable<void> {
    co_await clock.wait_for(d);
    log.push_back(name);
  };
  asio::co_spawn(io, sleeper("late", 10s), asio::detached);
  asio::co_spawn(io, sleeper("early", 5s), asio::detached);
  asio::co_spawn(io, sleeper("now", 0s), asio::detached);
  io.run_for(50ms);
  EXPECT_EQ(log, (std::vector<std::string>{"now"}));
  EXPECT_EQ(clock.waiters(), 2u);

  EXPECT_EQ(clock.next_deadline(), clock.now_steady() + 5s);
  clock.advance(4s);
  io.restart();
  io.run_for(50ms);
  EXPECT_EQ(log.size(), 1u);

  clock.advance(30s);  // both due in one step: resumed earliest deadline first
  io.restart();
  io.run_for(50ms);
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
    auto r = co_await (clock.wait_for(1h) || clock.wait_for(1s));
    outcome = r.index() == 1 ? "short" : "long";
  };
  asio::co_spawn(io, race(), asio::detached);
  io.run_for(50ms);
  EXPECT_EQ(clock.waiters(), 2u);
  clock.advance(1s);
  io.restart();
  io.run_for(50ms);
  EXPECT_EQ(outcome, "short");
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
  EXPECT_EQ(clock.waiters(), 0u);
  clock.advance(2h);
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
