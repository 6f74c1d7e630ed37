#pragma once
// Runs a task against a deadline: `co_await within(5s, read_answer(socket))` yields the task's
// result, or none when the deadline came first (the task is then cancelled and awaited).
//
// The race runs on a strand of its own (`on_own_strand`): a parallel group must never complete
// its operations on two threads at once.

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"
#include "util/own_strand.hpp"

namespace wendro {

namespace within_detail {

// Boxed, so that a task yielding a variant is not flattened into the race's variant.
template <class T>
struct Boxed {
  T value;
};

// The value is awaited into a variable of its own first: GCC 12 mishandles a co_await inside
// an aggregate initializer (the value is left pointing into a destroyed frame).
template <class T>
boost::asio::awaitable<Boxed<T>> boxed(boost::asio::awaitable<T> task) {
  T value = co_await std::move(task);
  co_return Boxed<T>{std::move(value)};
}

template <class T>
boost::asio::awaitable<std::optional<T>> race(std::chrono::steady_clock::duration limit, boost::asio::awaitable<T> task) {
  using namespace boost::asio::experimental::awaitable_operators;
  Timer timer(co_await boost::asio::this_coro::executor, limit);
  boost::system::error_code ec;
  auto first = co_await (boxed(std::move(task)) || timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec)));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::optional<T>(std::move(std::get<0>(first).value));
}

}  // namespace within_detail

template <class T>
boost::asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit, boost::asio::awaitable<T> task) {
  co_return co_await on_own_strand(within_detail::race(limit, std::move(task)));
}

}  // namespace wendro
