#include "util/async/single_wake.hpp"

#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "util/clock.hpp"

namespace wendro::async {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Starts one wait on `io` and returns where its answer lands (empty while it waits).
std::shared_ptr<std::optional<bool>> start_wait(asio::io_context& io, SingleWake& wake, TestClock& clock,
                                                Clock::Duration limit) {
  auto answer = std::make_shared<std::optional<bool>>();
  auto wait = [&wake, &clock, limit, answer]() -> asio::awaitable<void> {
    *answer = co_await wake.wait_until(clock, clock.now_steady() + limit);
  };
  asio::co_spawn(io, wait, asio::detached);
  return answer;
}

TEST(SingleWake, ANoticeBeforeTheWaitIsKeptAndSeveralCountOnce) {
  TestClock clock;
  asio::io_context io;
  SingleWake wake;
  wake.notify();
  wake.notify();
  auto first = start_wait(io, wake, clock, 10s);
  io.run_for(50ms);
  EXPECT_EQ(*first, std::optional<bool>(true));

  // The two notices were one: the next wait sleeps until its deadline.
  io.restart();
  auto second = start_wait(io, wake, clock, 10s);
  io.run_for(50ms);
  EXPECT_FALSE(second->has_value());
  clock.advance(10s);
  io.restart();
  io.run_for(50ms);
  EXPECT_EQ(*second, std::optional<bool>(false));
}

TEST(SingleWake, ANoticeFromAnotherThreadEndsAWaitUnderWay) {
  TestClock clock;
  asio::io_context io;
  SingleWake wake;
  auto answer = start_wait(io, wake, clock, 1h);
  io.run_for(50ms);
  ASSERT_FALSE(answer->has_value());
  std::thread([&] { wake.notify(); }).join();
  io.restart();
  io.run_for(200ms);
  EXPECT_EQ(*answer, std::optional<bool>(true));
}

TEST(SingleWake, AWaitDestroyedUnresumedLeavesTheSignalUsable) {
  TestClock clock;
  SingleWake wake;
  {
    asio::io_context io;
    start_wait(io, wake, clock, 1h);
    io.run_for(50ms);
  }  // the loop goes with the wait's frame still suspended
  wake.notify();  // must not touch the destroyed loop's timer
  asio::io_context io;
  auto answer = start_wait(io, wake, clock, 1h);
  io.run_for(50ms);
  EXPECT_EQ(*answer, std::optional<bool>(true));
}

}  // namespace
}  // namespace wendro::async
