/*
 * Waits on a timer that notify cancels early by posting to the waiter's executor. The pending
 * flag, guarded by the mutex, carries the notice itself.
 */
#include "util/async/single_wake.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::async {

namespace asio = boost::asio;

void SingleWake::notify() {
  std::lock_guard lock(mutex_);
  pending_ = true;
  // The timer is touched on its own executor only.
  if (!waiting_.expired())
    asio::post(executor_, [weak = waiting_] {
      // The wait may have ended before this runs; the weak pointer then yields nothing.
      if (auto timer = weak.lock()) timer->cancel();
    });
}

asio::awaitable<bool> SingleWake::wait_until(Clock& clock, Clock::SteadyTime deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<Timer>(executor, deadline, clock);
  {
    std::lock_guard lock(mutex_);
    if (pending_) {
      pending_ = false;
      co_return true;
    }
    waiting_ = timer;
    executor_ = executor;
  }
  // A frame destroyed while it waits forgets the timer all the same.
  struct Registration {
    SingleWake* signal;
    ~Registration() {
      std::lock_guard lock(signal->mutex_);
      signal->waiting_.reset();
      signal->executor_ = {};
    }
  };
  {
    // This scope must close before the lock below, because the destructor takes the same
    // non-recursive mutex.
    Registration registered{this};
    (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  }
  std::lock_guard lock(mutex_);
  // The flag decides, not the timer's result, so a notice that arrives just as the deadline passes
  // still counts.
  const bool woken = pending_;
  pending_ = false;
  co_return woken;
}

}  // namespace wendro::async
