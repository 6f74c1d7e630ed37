/*
 * Provides the wait between two looks at a channel, on a one-slot queue that keeps a wake-up until
 * it is taken. Copies of a WaitStop share the flag and the queue, so stopping one stops them all.
 */
#include "daemon/server/ws/broadcast_wait.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>

#include "daemon/server/async_queue.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::server {

WaitStop::WaitStop() : wake_(std::make_shared<AsyncQueue<char>>(1)) {}

void WaitStop::stop() const {
  // Set before the close, so a waiter the close releases already sees itself stopped.
  stopped_->store(true);
  wake_->close();
}

std::function<void()> WaitStop::waker() const {
  return [wake = wake_] { (void)wake->try_push(0); };
}

boost::asio::awaitable<bool> WaitStop::wait() const {
  const std::shared_ptr<AsyncQueue<char>> wake = wake_;
  const auto woken = co_await wake->pop();
  co_return woken.has_value();
}

boost::asio::awaitable<bool> WaitStop::wait_within(std::chrono::steady_clock::duration limit) const {
  const std::shared_ptr<AsyncQueue<char>> wake = wake_;
  wendro::Timer timer(co_await boost::asio::this_coro::executor, limit);
  timer.async_wait([wake](const boost::system::error_code& ec) {
    // A cancelled timer reports an error and must not count as a wake-up.
    if (!ec) (void)wake->try_push(0);
  });
  const auto woken = co_await wake->pop();
  timer.cancel();
  co_return woken.has_value();
}

}  // namespace wendro::daemon::server
