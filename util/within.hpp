#pragma once
// Runs a task against a deadline: `co_await within(5s, read_answer(socket))` yields the task's
// result, or none when the deadline came first (the task is then cancelled and awaited).
//
// The race runs on a strand of its own: a parallel group must never complete its operations on
// two threads at once. The race itself is compiled once (`within.cpp`) over a type-erased task
// that stores its value into the caller's optional; each result type adds only that small
// coroutine.

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace wendro {

namespace within_detail {

// Races `task` against `limit` on a strand of its own; true when the task finished first.
// When the deadline comes first the task is cancelled and awaited before this returns.
boost::asio::awaitable<bool> race(std::chrono::steady_clock::duration limit, boost::asio::awaitable<void> task);

// The value is awaited into a variable of its own first: GCC 12 mishandles a co_await inside
// an initializer (the value is left pointing into a destroyed frame).
template <class T>
boost::asio::awaitable<void> store(boost::asio::awaitable<T> task, std::optional<T>& out) {
  T value = co_await std::move(task);
  out.emplace(std::move(value));
}

}  // namespace within_detail

template <class T>
boost::asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit, boost::asio::awaitable<T> task) {
  std::optional<T> out;
  // `out` outlives the stored task: the race awaits it to its end either way.
  if (!co_await within_detail::race(limit, within_detail::store(std::move(task), out))) co_return std::nullopt;
  co_return std::move(out);
}

}  // namespace wendro
