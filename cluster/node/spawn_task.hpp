#pragma once
// How the cluster node starts a task nobody awaits: an exception that escapes it is logged
// with the task's name, never dropped in silence.

#include <concepts>
#include <exception>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

namespace wendro::cluster {

void note_task_exception(std::string_view task, std::exception_ptr error);

// A task already made: compiled once (spawn_task.cpp) for every caller.
void spawn_task(boost::asio::any_io_executor executor, std::string_view name, boost::asio::awaitable<void> task);

// A function that makes the task when it starts (its captures live as long as the task).
template <class Executor, class Task>
  requires std::invocable<Task&>
void spawn_task(Executor&& executor, std::string_view name, Task&& task) {
  boost::asio::co_spawn(std::forward<Executor>(executor), std::forward<Task>(task),
                        [name](std::exception_ptr error, auto&&...) {
                          if (error) note_task_exception(name, std::move(error));
                        });
}

}  // namespace wendro::cluster
