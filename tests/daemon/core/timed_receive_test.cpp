#include "daemon/core/timed_receive.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace wendro::daemon {
namespace {
using namespace std::chrono_literals;
using Kind = Broadcast<int>::Received::Kind;

// A receiver waiting without a limit sleeps until a send: the loop runs no handler while the
// channel is quiet, each send from another thread wakes it, and the close ends it.
TEST(TimedReceiver, AWaitWithoutALimitSleepsUntilASendOrTheClose) {
  // The loop first: the receiver's waker holds the strand, which must go before its loop.
  boost::asio::io_context io;
  auto strand = boost::asio::make_strand(io);
  Broadcast<int> channel("numbers", 16);
  auto rx = std::make_shared<Broadcast<int>::Receiver>(channel.subscribe());
  std::vector<int> got;
  bool closed = false;
  boost::asio::co_spawn(
      strand,
      [&]() -> boost::asio::awaitable<void> {
        TimedReceiver<int> receiver(rx, strand);
        for (;;) {
          auto r = co_await receiver.next();
          if (r.kind == Kind::closed) break;
          if (r.kind == Kind::message) got.push_back(*r.message);
        }
        closed = true;
      },
      boost::asio::detached);
  // Nothing sent: once the task has parked, the loop runs nothing (no polling timer fires).
  io.run_for(20ms);
  EXPECT_EQ(io.run_for(150ms), 0u);
  std::jthread sender([&] {
    channel.send(1);
    channel.send(2);
    std::this_thread::sleep_for(20ms);
    channel.send(3);
    channel.close();
  });
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!closed && std::chrono::steady_clock::now() < deadline) io.run_for(10ms);
  EXPECT_TRUE(closed);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

// With a limit, a quiet channel gives none once the limit has passed.
TEST(TimedReceiver, AWaitWithALimitEndsEmptyWhenNothingCame) {
  // The loop first: the receiver's waker holds the strand, which must go before its loop.
  boost::asio::io_context io;
  auto strand = boost::asio::make_strand(io);
  Broadcast<int> channel("numbers", 16);
  auto rx = std::make_shared<Broadcast<int>::Receiver>(channel.subscribe());
  std::optional<std::optional<Broadcast<int>::Received>> result;
  boost::asio::co_spawn(
      strand,
      [&]() -> boost::asio::awaitable<void> {
        TimedReceiver<int> receiver(rx, strand);
        result = co_await receiver.next(30ms);
      },
      boost::asio::detached);
  io.run_for(5s);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
}

}  // namespace
}  // namespace wendro::daemon
