/*
 * Counts the factory's running tasks per engine, so that a stop can wait for them.
 * spawn_factory_task refuses once the engine is stopping, else finds the engine's counter and
 * spawns there; each ending lowers the count, and the one that reaches zero wakes wait_idle.
 */
#include "daemon/factory/engine/tasks.hpp"

#include <map>
#include <memory>

#include <boost/asio/co_spawn.hpp>

#include "daemon/factory/engine/engine.hpp"

namespace wendro::factory {

void FactoryTasks::spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                         std::function<void(std::exception_ptr)> done) {
  {
    // Counted before co_spawn, so wait_idle cannot see zero while a task is about to start.
    std::lock_guard lock(mutex_);
    ++running_;
  }
  boost::asio::co_spawn(executor, std::move(task), [this, done = std::move(done)](std::exception_ptr e) {
    // `done` runs before the count drops, so an idle engine has no callback still at work.
    if (done) done(e);
    ended();
  });
}

void FactoryTasks::ended() {
  bool idle = false;
  {
    std::lock_guard lock(mutex_);
    idle = --running_ == 0;
  }
  if (idle) idle_.notify();
}

std::size_t FactoryTasks::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

boost::asio::awaitable<bool> FactoryTasks::wait_idle(Clock& clock, Clock::SteadyTime deadline) {
  // The count is read again after each wake, as a new task may have started since.
  for (;;) {
    if (running() == 0) co_return true;
    if (clock.now_steady() >= deadline) co_return false;
    (void)co_await idle_.wait_until(clock, deadline);
  }
}

FactoryTasks& factory_tasks(const FactoryEngine& engine) {
  static std::mutex mutex;
  // Never destroyed: a task may end while the process exits.
  static auto* tables = new std::map<const FactoryEngine*, std::unique_ptr<FactoryTasks>>();
  std::lock_guard lock(mutex);
  auto& tasks = (*tables)[&engine];
  if (!tasks) tasks = std::make_unique<FactoryTasks>();
  return *tasks;
}

void spawn_factory_task(const FactoryEngine& engine, const boost::asio::any_io_executor& executor,
                        boost::asio::awaitable<void> task, std::function<void(std::exception_ptr)> done) {
  if (engine.stopping()) return;
  factory_tasks(engine).spawn(executor, std::move(task), std::move(done));
}

}  // namespace wendro::factory
