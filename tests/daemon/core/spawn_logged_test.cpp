// Tasks started with spawn_logged: every kind of task runs to its end on the executor it was
// given, a function object's captures outlive its suspensions, an escaped exception is counted,
// and `on_end` runs however the task ended.

#include "daemon/core/spawn_logged.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::daemon {
namespace {

namespace asio = boost::asio;

// Gives the loop back once, so that a task's captures must survive a suspension.
asio::awaitable<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<int> value_after_yield(int value) {
  co_await yield_once();
  co_return value;
}

asio::awaitable<void> throw_after_yield() {
  co_await yield_once();
  throw std::runtime_error("task failed");
}

TEST(SpawnLogged, EveryKindOfTaskRunsAndEndsOnce) {
  asio::io_context io;
  std::string seen;
  int ends = 0;
  auto on_end = [&ends] { ++ends; };
  const auto escaped_before = escaped_task_exceptions();

  spawn_logged(io, "awaitable", [](std::string& out) -> asio::awaitable<void> {
    co_await yield_once();
    out += "a";
  }(seen), on_end);
  spawn_logged(io.get_executor(), "awaitable with a value",
               [](std::string& out) -> asio::awaitable<int> {
                 out += std::to_string(co_await value_after_yield(1));
                 co_return 1;
               }(seen),
               on_end);
  // Captures live in the function object: reading them after a suspension needs it kept alive.
  spawn_logged(asio::make_strand(io), "function object",
               [text = std::string("f"), &seen]() -> asio::awaitable<void> {
                 co_await yield_once();
                 seen += text;
               },
               on_end);
  spawn_logged(io, "function object with a value", [text = std::string("g"), &seen]() -> asio::awaitable<int> {
    const int v = co_await value_after_yield(2);
    seen += text + std::to_string(v);
    co_return v;
  }, on_end);
  spawn_logged(io, "no end callback", [&seen]() -> asio::awaitable<void> {
    co_await yield_once();
    seen += "n";
  });
  io.run();

  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, "12afgn");
  EXPECT_EQ(ends, 4);
  EXPECT_EQ(escaped_task_exceptions(), escaped_before);
}

TEST(SpawnLogged, EscapedExceptionIsCountedAndOnEndStillRuns) {
  asio::io_context io;
  int ends = 0;
  const auto escaped_before = escaped_task_exceptions();

  spawn_logged(io, "throws as awaitable", throw_after_yield(), [&ends] { ++ends; });
  spawn_logged(io, "throws from a function object", []() -> asio::awaitable<int> {
    co_await throw_after_yield();
    co_return 0;
  }, [&ends] { ++ends; });
  spawn_logged(io, "throws without an end callback", [] { return throw_after_yield(); });
  io.run();

  EXPECT_EQ(ends, 2);
  EXPECT_EQ(escaped_task_exceptions(), escaped_before + 3);
}

}  // namespace
}  // namespace wendro::daemon
