// The factory's tasks at the daemon's stop, in the daemon's own shape: a main loop on threads of
// its own and the blocking pool the factory runs on, joined after the loop has ended. A task
// that waits on the loop (a lock a request holds there, an agent request) must be waited for
// while the loop still runs, or the pool's join never returns.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/engine/tasks.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "util/async/async_mutex.hpp"
#include "util/async/single_wake.hpp"
#include "util/clock.hpp"

namespace wendro::factory {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The daemon's two runtimes: the loop runs until `stop_loop`, the pool is joined by
// `join_pool_within`. A pool that never drains is stopped at the end, so that a failing test
// ends; the loop goes first then, since what it still holds may count work on the pool.
class StopFixture : public ::testing::Test {
 protected:
  StopFixture() : engine_(FactoryEngine::Options{nullptr, dir_.path() / "factory", std::nullopt}) {
    loop_thread_ = std::thread([this] { loop_.run(); });
  }
  ~StopFixture() override {
    stop_loop();
    if (!joiner_.joinable()) start_join();
    if (joined_.wait_for(5s) != std::future_status::ready) pool_.stop();
    joiner_.join();
  }

  void stop_loop() {
    work_.reset();
    loop_.stop();
    if (loop_thread_.joinable()) loop_thread_.join();
  }

  // The pool's join, bounded: false when it still waits after `limit`.
  bool join_pool_within(std::chrono::milliseconds limit) {
    start_join();
    return joined_.wait_for(limit) == std::future_status::ready;
  }

  void start_join() {
    joiner_ = std::thread([this] {
      pool_.join();
      joined_promise_.set_value();
    });
  }

  // The daemon's stop on its loop: the engine stopped, then its tasks waited for.
  bool stop_engine_on_loop(std::chrono::milliseconds limit) {
    engine_.stop();
    auto& tasks = factory_tasks(engine_);
    auto waited = [&tasks, limit]() -> asio::awaitable<bool> {
      auto& clock = Clock::real();
      const auto deadline = clock.now_steady() + limit;
      co_return co_await tasks.wait_idle(clock, deadline);
    };
    return asio::co_spawn(loop_, waited(), asio::use_future).get();
  }

  db::testing::TempDir dir_;
  FactoryEngine engine_;
  asio::thread_pool pool_{2};
  std::promise<void> joined_promise_;
  std::shared_future<void> joined_ = joined_promise_.get_future().share();
  std::thread joiner_;
  asio::io_context loop_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(loop_);
  std::thread loop_thread_;
};

// A request on the loop holds a mirror's lock while a pool task (an employee's turn making its
// workspace) waits for it; the stop comes meanwhile.
TEST_F(StopFixture, ATaskWaitingOnTheLoopEndsBeforeTheLoopStopsAndThePoolJoins) {
  auto lock = std::make_shared<async::AsyncMutex>(loop_.get_executor());
  auto held = std::make_shared<std::promise<void>>();
  asio::co_spawn(
      loop_,
      [lock, held]() -> asio::awaitable<void> {
        auto guard = co_await async::AsyncLockGuard::acquire(lock);
        held->set_value();
        co_await Clock::real().wait_for(300ms);
      },
      asio::detached);
  held->get_future().wait();
  std::atomic<bool> turn_ended = false;
  spawn_factory_task(engine_, pool_.get_executor(), [](std::shared_ptr<async::AsyncMutex> lock, std::atomic<bool>& ended)
                                                        -> asio::awaitable<void> {
    auto guard = co_await async::AsyncLockGuard::acquire(lock);
    ended = true;
  }(lock, turn_ended));
  EXPECT_EQ(factory_tasks(engine_).running(), 1u);

  EXPECT_TRUE(stop_engine_on_loop(5000ms));
  EXPECT_TRUE(turn_ended);
  stop_loop();
  EXPECT_TRUE(join_pool_within(5000ms)) << "the blocking pool still waits after the loop ended";
}

TEST_F(StopFixture, NoTaskStartsOnceTheEngineStops) {
  engine_.stop();
  std::atomic<bool> ran = false;
  spawn_factory_task(engine_, pool_.get_executor(), [](std::atomic<bool>& flag) -> asio::awaitable<void> {
    flag = true;
    co_return;
  }(ran));
  EXPECT_EQ(factory_tasks(engine_).running(), 0u);
  EXPECT_TRUE(stop_engine_on_loop(100ms));
  stop_loop();
  EXPECT_TRUE(join_pool_within(5000ms));
  EXPECT_FALSE(ran);
}

// A task that outlasts the bound: the wait gives up with the task still counted, and the
// task, once let go, still ends and is counted out.
TEST_F(StopFixture, TheWaitIsBoundedAndATaskLetGoLaterIsCountedOut) {
  auto release = std::make_shared<async::SingleWake>();
  spawn_factory_task(engine_, pool_.get_executor(), [](std::shared_ptr<async::SingleWake> wake) -> asio::awaitable<void> {
    auto& clock = Clock::real();
    const auto deadline = clock.now_steady() + 30s;
    (void)co_await wake->wait_until(clock, deadline);
  }(release));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(stop_engine_on_loop(200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(factory_tasks(engine_).running(), 1u);
  release->notify();
  EXPECT_TRUE(stop_engine_on_loop(5000ms));
  EXPECT_EQ(factory_tasks(engine_).running(), 0u);
}

}  // namespace
}  // namespace wendro::factory
