/*
 * Suspends the calling coroutine on a timer; as_tuple hands the wait's error back as a value, so a
 * cancelled wait does not throw here.
 */
#include "daemon/pty_holder/daemon_side/retry_pause.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

asio::awaitable<void> retry_pause(std::chrono::steady_clock::duration d) {
  wendro::Timer pause(co_await asio::this_coro::executor, d);
  co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace wendro::daemon::pty_holder
