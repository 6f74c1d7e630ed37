// The task queue's waiting: a parked task belongs to its loop (destroying the loop destroys the
// task and whatever its frame owns, with nobody closing the queue), and wake-ups from other
// threads are never lost while consumer and producers park over and over.
#include "daemon/server/async_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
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

// Items keep their order through the storage's growth, also when it grows while wrapped round,
// and a move-only item arrives whole.
TEST(AsyncQueue, ItemsKeepTheirOrderThroughGrowthAndWrapping) {
  struct Step {
    int push;
    int pop;
  };
  const std::vector<std::vector<Step>> runs = {
      {{1, 1}, {1, 1}},                      // never more than one
      {{3, 2}, {6, 0}, {0, 7}},              // grows while wrapped
      {{4, 3}, {3, 2}, {9, 4}, {20, 27}},    // wraps, grows twice
      {{100, 0}, {0, 50}, {60, 110}},
  };
  for (std::size_t r = 0; r < runs.size(); ++r) {
    AsyncQueue<std::unique_ptr<int>> q;
    int next_in = 0, next_out = 0;
    for (const auto& step : runs[r]) {
      for (int i = 0; i < step.push; ++i) ASSERT_EQ(q.try_push(std::make_unique<int>(next_in++)), QueuePush::accepted);
      for (int i = 0; i < step.pop; ++i) {
        auto got = q.try_pop();
        ASSERT_TRUE(got && *got) << "run " << r;
        EXPECT_EQ(**got, next_out++) << "run " << r;
      }
      EXPECT_EQ(q.size(), static_cast<std::size_t>(next_in - next_out)) << "run " << r;
    }
    EXPECT_FALSE(q.try_pop()) << "run " << r;
  }
  // A bounded queue refuses past its capacity and takes again once room is made.
  AsyncQueue<int> bounded(2);
  EXPECT_EQ(bounded.try_push(1), QueuePush::accepted);
  EXPECT_EQ(bounded.try_push(2), QueuePush::accepted);
  EXPECT_EQ(bounded.try_push(3), QueuePush::full);
  EXPECT_EQ(bounded.try_pop(), 1);
  EXPECT_EQ(bounded.try_push(3), QueuePush::accepted);
  bounded.close_and_clear();
  EXPECT_EQ(bounded.size(), 0u);
  EXPECT_EQ(bounded.try_push(4), QueuePush::closed);
}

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

// A parked task is the loop's whether or not a push has already woken it: destroying the loop
// before it runs the resumption destroys the task (cancellable, so its slot holds the park's
// cancellation too) and leaves the item queued.
TEST(AsyncQueue, ALoopDestroyedBeforeTheWakeRunsDestroysTheTask) {
  for (const bool woken : {false, true}) {
    SCOPED_TRACE(woken ? "woken" : "not woken");
    auto queue = std::make_shared<AsyncQueue<int>>();
    asio::cancellation_signal cancel;
    std::weak_ptr<Owned> seen;
    bool ended = false;
    {
      asio::io_context io;
      auto owned = std::make_shared<Owned>();
      seen = owned;
      auto task = [](AsyncQueueHandle<int> q, [[maybe_unused]] std::shared_ptr<Owned> keep) -> asio::awaitable<void> {
        (void)co_await q->pop();
      };
      asio::co_spawn(io, task(queue, std::move(owned)),
                     asio::bind_cancellation_slot(cancel.slot(), [&ended](std::exception_ptr) { ended = true; }));
      io.run_for(20ms);
      ASSERT_FALSE(seen.expired()) << "the task should be parked";
      if (woken) {
        EXPECT_EQ(queue->try_push(1), QueuePush::accepted);
      }
    }
    EXPECT_TRUE(seen.expired()) << "the task outlived its loop";
    EXPECT_FALSE(ended);
    EXPECT_EQ(queue->size(), woken ? 1U : 0U);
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

// A cancelled wait ends the parked task: alone, and when a push for it comes in the same turn
// (before or after the cancel). Either way the task resumes exactly once, with the item or with
// the cancellation, and nothing stays parked.
TEST(AsyncQueue, ACancelledWaitEndsThePopOnce) {
  enum class Push { none, before_cancel, after_cancel };
  const std::vector<std::pair<const char*, Push>> cases = {
      {"cancel alone", Push::none},
      {"push, then cancel", Push::before_cancel},
      {"cancel, then push", Push::after_cancel},
  };
  for (const auto& [name, push] : cases) {
    SCOPED_TRACE(name);
    asio::io_context io;
    auto queue = std::make_shared<AsyncQueue<int>>();
    asio::cancellation_signal cancel;
    int ends = 0;
    std::optional<int> got;
    bool aborted = false;
    asio::co_spawn(
        io,
        [queue, &got]() -> asio::awaitable<void> { got = co_await queue->pop(); },
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
          ++ends;
          aborted = e != nullptr;
        }));
    io.run_for(20ms);
    ASSERT_EQ(ends, 0) << "the pop should be parked";
    io.restart();
    asio::post(io, [&] {
      if (push == Push::before_cancel) (void)queue->try_push(7);
      cancel.emit(asio::cancellation_type::terminal);
      if (push == Push::after_cancel) (void)queue->try_push(7);
    });
    io.run_for(1s);
    EXPECT_TRUE(io.stopped()) << "something is still parked";
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(aborted || got == 7) << "the pop ended with neither the item nor the cancellation";
    if (push == Push::none) {
      EXPECT_TRUE(aborted);
    }
  }
}

// With `||`, the branch that loses cancels a parked pop, which then ends; the queue still works
// for the next consumer.
TEST(AsyncQueue, APopLosingARaceIsCancelled) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  auto queue = std::make_shared<AsyncQueue<int>>();
  std::optional<int> second;
  bool timer_won = false;
  asio::co_spawn(
      io,
      [queue, &timer_won, &second]() -> asio::awaitable<void> {
        wendro::Timer timer(co_await asio::this_coro::executor, 10ms);
        auto popping = queue->pop();
        auto timing = timer.async_wait(asio::use_awaitable);
        // race on one thread: the test's io_context runs on this thread alone.
        auto race = std::move(popping) || std::move(timing);
        auto first = co_await std::move(race);
        timer_won = first.index() == 1;
        (void)queue->try_push(3);
        second = co_await queue->pop();
      },
      asio::detached);
  io.run_for(5s);
  EXPECT_TRUE(io.stopped());
  EXPECT_TRUE(timer_won);
  EXPECT_EQ(second, 3);
}

// A queue outlives the loop of a task that was parked in it: waking it afterwards skips the gone
// waiter, and a task of a new loop parks and is woken as before.
TEST(AsyncQueue, AQueueOutlivesTheLoopOfItsParkedTask) {
  auto queue = std::make_shared<AsyncQueue<int>>();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      asio::io_context io;
      asio::co_spawn(io, [queue]() -> asio::awaitable<void> { (void)co_await queue->pop(); }, asio::detached);
      io.run_for(10ms);
    }
    EXPECT_EQ(queue->try_push(round), QueuePush::accepted);  // wakes nobody
    ASSERT_EQ(queue->try_pop(), round);
    asio::io_context io;
    std::optional<int> got;
    asio::co_spawn(io, [queue, &got]() -> asio::awaitable<void> { got = co_await queue->pop(); }, asio::detached);
    io.run_for(10ms);
    asio::post(io, [queue, round] { (void)queue->try_push(round + 100); });
    io.run_for(1s);
    EXPECT_EQ(got, round + 100);
  }
}

}  // namespace
}  // namespace wendro::daemon::server
