#pragma once
// A wake-up that is stored when nobody waits: one notify before a wait makes that wait return
// at once; several notifies before it count once. Shared between a session's publishers and
// the worker or reader that sleeps on it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace wendro::daemon::session {

class WakeSignal {
 public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    cv_.notify_all();
  }
  // True when woken, false when `limit` passed first; the stored wake-up is used up.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mutex_);
    bool woken = cv_.wait_for(lock, limit, [&] { return pending_; });
    pending_ = false;
    return woken;
  }
  bool pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
};

}  // namespace wendro::daemon::session
