#include "util/within.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"

namespace wendro {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<int> after(std::chrono::milliseconds wait, int value) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
  co_return value;
}

asio::awaitable<std::variant<int, std::string>> a_variant() { co_return std::string("kept"); }

TEST(Within, YieldsTheResultOrNoneWhenTheDeadlineComesFirst) {
  asio::io_context loop;
  std::optional<int> quick, slow;
  std::optional<std::variant<int, std::string>> variant;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        quick = co_await within(1s, after(1ms, 7));
        slow = co_await within(5ms, after(10s, 8));
        auto a_variant_arg = a_variant();
        variant = co_await within(1s, std::move(a_variant_arg));  // not flattened into the race's own variant
      },
      asio::detached);
  loop.run_for(5s);
  EXPECT_EQ(quick, 7);
  EXPECT_EQ(slow, std::nullopt);
  ASSERT_TRUE(variant);
  EXPECT_EQ(std::get<std::string>(*variant), "kept");
}

// When the deadline comes first the task is cancelled and awaited before within() returns, and
// a value it still yields after its cancellation is not taken for a win.
TEST(Within, TaskIsCancelledAndAwaitedWhenTheDeadlineComesFirst) {
  asio::io_context loop;
  bool task_ended = false, ended_before_return = false;
  std::optional<int> got = 1;
  auto stubborn = [&]() -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    task_ended = true;
    co_return 9;
  };
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        auto stubborn_arg = stubborn();
        got = co_await within(5ms, std::move(stubborn_arg));
        ended_before_return = task_ended;
      },
      asio::detached);
  loop.run_for(5s);
  EXPECT_EQ(got, std::nullopt);
  EXPECT_TRUE(ended_before_return);
}

// Races whose task ends at once, from a loop that four threads serve: each race keeps to its
// strand (the sanitizers see a race between threads here otherwise).
TEST(Within, ManyRacesOnAManyThreadedLoop) {
  asio::io_context loop;
  std::atomic<int> won = 0;
  constexpr int kRaces = 2000;
  for (int i = 0; i < kRaces; ++i) {
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          if (co_await within(10s, after(0ms, 1))) ++won;
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { loop.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, kRaces);
}

// The three-way race: the arm that ended first, the task's value only when it won, and a losing
// task cancelled and awaited before the race returns.
TEST(WithinOrStopped, NamesTheArmThatEndedFirst) {
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* name;
    ms task, deadline;
    std::optional<ms> stop_after;  // the owner cancels the stop timer then
    RaceEnd end;
  };
  const Case cases[] = {
      {"task", 1ms, 10s, std::nullopt, RaceEnd::task},
      {"deadline", 10s, 5ms, std::nullopt, RaceEnd::deadline},
      {"stop", 10s, 10s, 5ms, RaceEnd::stop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context loop;
    Timer deadline(loop, c.deadline);
    Timer stop(loop, Timer::time_point::max());
    asio::steady_timer stopper(loop, c.stop_after.value_or(ms(0)));
    if (c.stop_after) stopper.async_wait([&](boost::system::error_code) { stop.cancel(); });
    bool task_ended = false, ended_before_return = false;
    std::optional<Raced<int>> got;
    auto task = [&]() -> asio::awaitable<int> {
      asio::steady_timer timer(co_await asio::this_coro::executor, c.task);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      task_ended = true;
      co_return 9;
    };
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          auto task_arg = task();
          got = co_await within_or_stopped(deadline, stop, std::move(task_arg));
          ended_before_return = task_ended;
          stopper.cancel();
        },
        asio::detached);
    loop.run_for(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->end, c.end);
    EXPECT_EQ(got->value, c.end == RaceEnd::task ? std::optional(9) : std::nullopt);
    EXPECT_TRUE(ended_before_return);
  }
}

}  // namespace
}  // namespace wendro
