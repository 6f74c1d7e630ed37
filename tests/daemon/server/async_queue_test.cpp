// The task queue's waiting: a parked task belongs to its loop (destroying the loop destroys the
// task and whatever its frame owns, with nobody closing the queue), and wake-ups from other
// threads are never lost while consumer and producers park over and over.
#include "daemon/server/async_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"

namespace wendro::daemon::server {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Something a task's frame owns, watched from outside through a weak pointer.
struct Owned {};

// Each case parks one task whose frame owns `owned` and, through it, the queue the task waits
// in: the queue is never closed and the loop is destroyed after the task has parked.
struct ParkedCase {
  const char* name;
  std::function<asio::awaitable<void>(std::shared_ptr<Owned>)> task;
};

TEST(AsyncQueue, AParkedTaskIsDestroyedWithItsLoop) {
  const std::vector<ParkedCase> cases = {
      {"a consumer waiting for an item",
       [](std::shared_ptr<Owned> owned) -> asio::awaitable<void> {
         auto queue = std::make_shared<AsyncQueue<int>>();
         auto keep = owned;
         (void)co_await queue->pop();
       }},
      {"a producer waiting for room",
       [](std::shared_ptr<Owned> owned) -> asio::awaitable<void> {
         auto queue = std::make_shared<AsyncQueue<int>>(1);
         auto keep = owned;
         (void)queue->try_push(1);
         (void)co_await queue->push(2);
       }},
      {"a broadcast waiter whose receiver's waker holds the wake-up queue",
       [](std::shared_ptr<Owned> owned) -> asio::awaitable<void> {
         Broadcast<int> channel("test", 4);
         BroadcastWaiter<int> waiter(std::make_shared<Broadcast<int>::Receiver>(channel.subscribe()), WaitStop{});
         auto keep = owned;
         (void)co_await waiter.next();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::weak_ptr<Owned> seen;
    {
      asio::io_context io;
      auto owned = std::make_shared<Owned>();
      seen = owned;
      asio::co_spawn(io, c.task(std::move(owned)), asio::detached);
      io.run_for(20ms);
      ASSERT_FALSE(seen.expired()) << "the task should be parked, not ended";
    }
    EXPECT_TRUE(seen.expired()) << "the parked task outlived its loop";
  }
}

// A consumer on a strand of a four-thread loop and a producer thread, through a queue of one
// slot, so both sides park for nearly every item: every item arrives, in order.
TEST(AsyncQueue, WakeUpsFromAnotherThreadAreNeverLost) {
  constexpr int kItems = 20000;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  auto queue = std::make_shared<AsyncQueue<int>>(1);
  std::promise<std::vector<int>> got;
  auto result = got.get_future();
  asio::co_spawn(
      asio::make_strand(io),
      [queue, &got]() -> asio::awaitable<void> {
        std::vector<int> items;
        while (auto item = co_await queue->pop()) items.push_back(*item);
        got.set_value(std::move(items));
      },
      asio::detached);
  std::vector<std::thread> loop;
  for (int i = 0; i < 4; ++i) loop.emplace_back([&io] { io.run(); });
  std::thread producer([queue] {
    asio::io_context own;
    asio::co_spawn(
        own,
        [queue]() -> asio::awaitable<void> {
          for (int i = 0; i < kItems; ++i) co_await queue->push(i);
          queue->close();
        },
        asio::detached);
    own.run();
  });
  const bool ended = result.wait_for(60s) == std::future_status::ready;
  if (!ended) queue->close();
  producer.join();
  work.reset();
  io.stop();
  for (auto& t : loop) t.join();
  ASSERT_TRUE(ended) << "a wake-up was lost: the consumer never saw the end";
  const auto items = result.get();
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(items[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace wendro::daemon::server
