#include "daemon/session/output/wake_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"

namespace wendro::daemon::session {

void WakeSignal::notify() {
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    waker = std::move(waker_);
    waker_ = nullptr;
  }
  cv_.notify_all();
  if (waker) waker();
}

boost::asio::awaitable<bool> WakeSignal::async_wait_for(std::chrono::steady_clock::duration limit) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<wendro::Timer>(ex, limit);
  {
    std::lock_guard lock(mutex_);
    if (pending_) {
      pending_ = false;
      co_return true;
    }
    // Only the timer is held, weakly, and its executor is taken from it: a signal notified
    // after the loop was torn down (a session outliving the daemon's loop at a restart) finds
    // the timer gone with the coroutine and touches nothing of the dead loop.
    waker_ = [weak = std::weak_ptr(timer)] {
      if (auto t = weak.lock())
        boost::asio::post(t->get_executor(), [weak] {
          if (auto alive = weak.lock()) alive->cancel();
        });
    };
  }
  co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  bool woken = false;
  {
    std::lock_guard lock(mutex_);
    waker_ = nullptr;
    woken = std::exchange(pending_, false);
  }
  co_return woken;
}

bool WakeSignal::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

}  // namespace wendro::daemon::session
