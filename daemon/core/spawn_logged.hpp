#pragma once
// The one way the daemon starts a task that nobody awaits: an exception that escapes it is
// logged with the task's name and counted (the count so far goes with each such line), never
// dropped in silence.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>

namespace wendro::daemon {

// Logs "task ended by an exception" {task, error} and counts it.
void note_escaped_exception(std::string_view task, std::exception_ptr error);
// How many tasks ended by an exception since the process started.
std::uint64_t escaped_task_exceptions();

// `task` is an awaitable or a function object that returns one (kept alive while it runs, as
// a coroutine lambda's captures must be). `name` is static text (a literal): the task keeps a
// view of it.
// `executor`: an executor or an execution context (an io_context).
template <class Executor, class Task>
void spawn_logged(Executor&& executor, std::string_view name, Task&& task) {
  boost::asio::co_spawn(std::forward<Executor>(executor), std::forward<Task>(task), [name](std::exception_ptr error, auto&&...) {
    if (error) note_escaped_exception(name, std::move(error));
  });
}

// The same, and `on_end()` runs after the task ended, however it ended.
template <class Executor, class Task, class OnEnd>
void spawn_logged(Executor&& executor, std::string_view name, Task&& task, OnEnd on_end) {
  boost::asio::co_spawn(std::forward<Executor>(executor), std::forward<Task>(task),
                        [name, on_end = std::move(on_end)](std::exception_ptr error, auto&&...) mutable {
                          if (error) note_escaped_exception(name, std::move(error));
                          on_end();
                        });
}

}  // namespace wendro::daemon
