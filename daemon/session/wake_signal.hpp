#pragma once
// A wake-up that is stored when nobody waits: one notify before a wait makes that wait return
// at once; several notifies before it count once. Shared between a session's publishers (any
// thread) and the worker or reader that sleeps on it, either a thread (`wait_for`) or a
// coroutine on an event loop (`async_wait_for`).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"

namespace wendro::daemon::session {

class WakeSignal {
 public:
  void notify() {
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
  // True when woken, false when `limit` passed first; the stored wake-up is used up.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mutex_);
    bool woken = cv_.wait_for(lock, limit, [&] { return pending_; });
    pending_ = false;
    return woken;
  }
  // The same on the event loop, for one waiting coroutine at a time. The wake-up reaches the
  // coroutine through its executor, so the coroutine runs on a strand or a single-threaded loop.
  boost::asio::awaitable<bool> async_wait_for(std::chrono::steady_clock::duration limit) {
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
  bool pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> waker_;  // the waiting coroutine's, while it waits
  bool pending_ = false;
};

}  // namespace wendro::daemon::session
