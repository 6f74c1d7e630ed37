#include "util/within.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"
#include "util/own_strand.hpp"

namespace wendro::within_detail {

namespace {

boost::asio::awaitable<bool> race_here(std::chrono::steady_clock::duration limit, boost::asio::awaitable<void> task) {
  using namespace boost::asio::experimental::awaitable_operators;
  Timer timer(co_await boost::asio::this_coro::executor, limit);
  boost::system::error_code ec;
  auto first = co_await (std::move(task) || timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec)));
  co_return first.index() == 0;
}

}  // namespace

boost::asio::awaitable<bool> race(std::chrono::steady_clock::duration limit, boost::asio::awaitable<void> task) {
  co_return co_await on_own_strand(race_here(limit, std::move(task)));
}

}  // namespace wendro::within_detail
