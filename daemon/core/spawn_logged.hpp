#pragma once
// The one way the daemon starts a task that nobody awaits: an exception that escapes it is
// logged with the task's name and counted (the count so far goes with each such line), never
// dropped in silence.
//
// Every task starts through one compiled co_spawn over awaitable<void> (spawn_logged.cpp): a
// co_spawn instantiated per task type and completion handler cost each includer seconds at -O3.
// A task that returns a value is wrapped and its value dropped, as the completion did before.

#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace wendro::daemon {

// Logs "task ended by an exception" {task, error} and counts it.
void note_escaped_exception(std::string_view task, std::exception_ptr error);
// How many tasks ended by an exception since the process started.
std::uint64_t escaped_task_exceptions();

namespace spawn_detail {

using TaskMaker = std::move_only_function<boost::asio::awaitable<void>()>;

// co_spawn of `task` on `executor`; its completion logs an escaped exception, then runs
// `on_end` (when given).
void spawn_task(const boost::asio::any_io_executor& executor, std::string_view name, boost::asio::awaitable<void> task,
                std::move_only_function<void()> on_end);
// The same for a function object: `make` is kept alive while the task it returns runs, and is
// called inside the task, as co_spawn does with a function object.
void spawn_task(const boost::asio::any_io_executor& executor, std::string_view name, TaskMaker make,
                std::move_only_function<void()> on_end);

template <class T>
struct IsAwaitable : std::false_type {};
template <class T, class E>
struct IsAwaitable<boost::asio::awaitable<T, E>> : std::true_type {};

template <class T>
boost::asio::awaitable<void> drop_value(boost::asio::awaitable<T> task) {
  (void)co_await std::move(task);
}

template <class Executor>
boost::asio::any_io_executor executor_of(Executor& executor) {
  if constexpr (std::is_convertible_v<Executor&, boost::asio::any_io_executor>) {
    return executor;
  } else {
    return executor.get_executor();  // an execution context
  }
}

template <class Task>
auto erase(Task&& task) {
  using T = std::decay_t<Task>;
  if constexpr (std::is_same_v<T, boost::asio::awaitable<void>>) {
    return std::move(task);
  } else if constexpr (IsAwaitable<T>::value) {
    return drop_value(std::move(task));
  } else if constexpr (std::is_same_v<std::invoke_result_t<T&>, boost::asio::awaitable<void>>) {
    return TaskMaker(std::forward<Task>(task));
  } else {
    return TaskMaker([f = T(std::forward<Task>(task))]() mutable { return drop_value(f()); });
  }
}

}  // namespace spawn_detail

// `task` is an awaitable or a function object that returns one (kept alive while it runs, as
// a coroutine lambda's captures must be). `name` is static text (a literal): the task keeps a
// view of it.
// `executor`: an executor or an execution context (an io_context).
template <class Executor, class Task>
void spawn_logged(Executor&& executor, std::string_view name, Task&& task) {
  spawn_detail::spawn_task(spawn_detail::executor_of(executor), name, spawn_detail::erase(std::forward<Task>(task)),
                           nullptr);
}

// The same, and `on_end()` runs after the task ended, however it ended.
template <class Executor, class Task, class OnEnd>
void spawn_logged(Executor&& executor, std::string_view name, Task&& task, OnEnd on_end) {
  spawn_detail::spawn_task(spawn_detail::executor_of(executor), name, spawn_detail::erase(std::forward<Task>(task)),
                           std::move(on_end));
}

}  // namespace wendro::daemon
