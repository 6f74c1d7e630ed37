#include "util/within.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"
#include "util/own_strand.hpp"

namespace wendro::within_detail {

namespace {

using Void = boost::asio::awaitable<void>;

// `a || b` over two void awaitables: the one instance of a parallel group in this file (each
// instance is seconds of an optimised compile). True when `a` ended first.
boost::asio::awaitable<bool> first_of(Void a, Void b) {
  using namespace boost::asio::experimental::awaitable_operators;
  // race on one thread: every caller below runs this through on_own_strand.
  auto first = co_await (std::move(a) || std::move(b));
  co_return first.index() == 0;
}

Void wait_out(Timer& timer, boost::system::error_code& ec) {
  return timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

// The inner race of `(task || deadline) || stop`, as an awaitable of its own.
Void task_or_deadline(Void task, Timer& deadline, bool& task_first) {
  boost::system::error_code ec;
  auto wait_out_arg = wait_out(deadline, ec);
  task_first = co_await first_of(std::move(task), std::move(wait_out_arg));
}

boost::asio::awaitable<bool> race_here(std::chrono::steady_clock::duration limit, Void task) {
  Timer timer(co_await boost::asio::this_coro::executor, limit);
  boost::system::error_code ec;
  auto wait_out_arg = wait_out(timer, ec);
  co_return co_await first_of(std::move(task), std::move(wait_out_arg));
}

}  // namespace

boost::asio::awaitable<bool> race(std::chrono::steady_clock::duration limit, Void task) {
  auto race_here_arg = race_here(limit, std::move(task));
  co_return co_await on_own_strand(std::move(race_here_arg));
}

boost::asio::awaitable<RaceEnd> race(Timer& deadline, Timer& stop, Void task) {
  bool task_first = false;
  boost::system::error_code ec;
  auto first_of_arg = first_of(task_or_deadline(std::move(task), deadline, task_first), wait_out(stop, ec));
  if (!co_await on_own_strand(std::move(first_of_arg)))
    co_return RaceEnd::stop;
  co_return task_first ? RaceEnd::task : RaceEnd::deadline;
}

}  // namespace wendro::within_detail
