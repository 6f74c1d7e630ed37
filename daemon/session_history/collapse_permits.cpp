#include "daemon/session_history/collapse_permits.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::daemon::session_history {

namespace asio = boost::asio;

asio::awaitable<AsyncPermits::Permit> AsyncPermits::acquire() {
  auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
  if (!take_or_queue(wake)) {
    // The permit is handed over by release(): the count is not raised for it.
    co_await wake->async_receive(asio::use_awaitable);
  }
  co_return Permit(this);
}

bool AsyncPermits::take_or_queue(const std::shared_ptr<Wake>& wake) {
  std::lock_guard lock(mutex_);
  if (free_ > 0 && waiters_.empty()) {
    --free_;
    return true;
  }
  waiters_.push_back(wake);
  return false;
}

std::size_t AsyncPermits::available() const {
  std::lock_guard lock(mutex_);
  return free_;
}

void AsyncPermits::release() {
  std::shared_ptr<Wake> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++free_;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Room for one message: the send never waits, even before the waiter listens.
  next->try_send(boost::system::error_code{});
}

}  // namespace wendro::daemon::session_history
