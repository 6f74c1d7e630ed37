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

#include <boost/asio/awaitable.hpp>

namespace wendro::daemon::session {

class WakeSignal {
 public:
  void notify();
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
  boost::asio::awaitable<bool> async_wait_for(std::chrono::steady_clock::duration limit);
  bool pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> waker_;  // the waiting coroutine's, while it waits
  bool pending_ = false;
};

}  // namespace wendro::daemon::session
