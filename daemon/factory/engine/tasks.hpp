#pragma once
// The factory's own tasks (its loop, run steps, company turns and passes, clean-ups), counted
// per engine. They run on the blocking pool, which the daemon's stop joins after the main loop
// has ended: a task still waiting then on something only the main loop would finish (a lock a
// request holds, an agent request) would keep that join waiting for ever. So the stop waits for
// the count to reach zero while the main loop still runs, and a task started after the engine
// stopped never runs.

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "util/async/single_wake.hpp"
#include "util/clock.hpp"

namespace wendro::factory {

class FactoryEngine;

class FactoryTasks {
 public:
  // Runs `task` on `executor`, counted until it ends; `done` (when given) hears how it ended.
  void spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
             std::function<void(std::exception_ptr)> done = {});
  // Waits until no task runs or `deadline` comes; true when none runs.
  boost::asio::awaitable<bool> wait_idle(Clock& clock, Clock::SteadyTime deadline);
  std::size_t running() const;

 private:
  void ended();

  mutable std::mutex mutex_;
  std::size_t running_ = 0;
  async::SingleWake idle_;
};

// The engine's tasks (one table for every engine of the process, as the company hub).
FactoryTasks& factory_tasks(const FactoryEngine& engine);

// Spawns a task of the engine's on `executor`; nothing once the engine is stopping.
void spawn_factory_task(const FactoryEngine& engine, const boost::asio::any_io_executor& executor,
                        boost::asio::awaitable<void> task, std::function<void(std::exception_ptr)> done = {});

}  // namespace wendro::factory
