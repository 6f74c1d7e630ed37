#pragma once
// Runs a task against a deadline: `co_await within(5s, read_answer(socket))` yields the task's
// result, or none when the deadline came first (the task is then cancelled and awaited).
//
// The race runs on a strand of its own: a parallel group must never complete its operations on
// two threads at once. The race itself is compiled once (`within.cpp`) over a type-erased task
// that stores its value into the caller's optional; each result type adds only that small
// coroutine.
//
// `within_or_stopped(deadline, stop, task)` is the same race with a third arm: a timer its owner
// cancels to end the wait early (on shutdown). It names the arm that ended first.

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace wendro {

class Timer;  // util/clock.hpp

// The arm of a race that ended first.
enum class RaceEnd { task, deadline, stop };

template <class T>
struct Raced {
  RaceEnd end;
  std::optional<T> value;  // the task's, when it ended first
};

namespace within_detail {

// Races `task` against `limit` on a strand of its own; true when the task finished first.
// When the deadline comes first the task is cancelled and awaited before this returns.
boost::asio::awaitable<bool> race(std::chrono::steady_clock::duration limit, boost::asio::awaitable<void> task);

// Races `task` against the waits of `deadline` and `stop` on a strand of its own; the losers are
// cancelled and awaited before this returns.
boost::asio::awaitable<RaceEnd> race(Timer& deadline, Timer& stop, boost::asio::awaitable<void> task);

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

// Races a task against the expiry of `deadline` and the end of a wait on `stop` (cancelled by
// its owner; its expiry too). Both timers must outlive the race.
template <class T>
boost::asio::awaitable<Raced<T>> within_or_stopped(Timer& deadline, Timer& stop, boost::asio::awaitable<T> task) {
  Raced<T> out{RaceEnd::task, std::nullopt};
  out.end = co_await within_detail::race(deadline, stop, within_detail::store(std::move(task), out.value));
  // A value the task still yielded after its cancellation is not taken for a win.
  if (out.end != RaceEnd::task) out.value.reset();
  co_return out;
}

}  // namespace wendro
