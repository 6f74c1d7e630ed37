#include "daemon/server/async_queue.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/dispatch.hpp>

namespace wendro::daemon::server {

// Not a coroutine of its own: the park is the one operation the caller awaits, and its timer is
// made only when the caller must wait.
boost::asio::awaitable<void> AsyncQueueWaits::wait_for(Side side) {
  const bool consumer = side == Side::consumer;
  // The wait begins under the lock, before the waiter is visible to a waker: a wake can
  // only cancel a wait that is already pending. The wait's handler holds its timer, so the
  // loop's pending wait is all that holds the parked task.
  auto initiate = [this, consumer](auto handler) {
    auto ex = boost::asio::get_associated_executor(handler);
    std::unique_lock lock(mutex_);
    const bool ready = consumer ? (count_ > 0 || closed_) : (count_ < capacity_ || closed_);
    if (ready) {
      lock.unlock();
      boost::asio::post(ex, std::move(handler));
      return;
    }
    auto timer = std::make_shared<wendro::Timer>(ex);
    Wake wake(timer);
    auto& waiting = *timer;
    // The caller's cancellation slot goes with the wait: cancelling the caller ends the wait
    // as a wake does, and the caller's next wait then reports the cancellation.
    auto cancel = boost::asio::get_associated_cancellation_slot(handler);
    waiting.async_wait(boost::asio::bind_cancellation_slot(
        cancel, boost::asio::bind_executor(ex, [handler = std::move(handler), timer = std::move(timer)](
                                                   const boost::system::error_code&) mutable {
          timer.reset();
          std::move(handler)();
        })));
    if (consumer) {
      consumer_ = std::move(wake);
    } else {
      producer_waiters_.push_back(std::move(wake));
    }
  };
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiate,
                                                                                  boost::asio::use_awaitable);
}

void AsyncQueueWaits::wake(const Wake& waiter) {
  auto timer = waiter.lock();
  if (!timer) return;
  auto ex = timer->get_executor();
  // On the waiter's own thread the cancel runs here (it only queues the waiter's resumption);
  // from any other thread it is posted, as a timer is touched only on its loop.
  boost::asio::dispatch(ex, [timer = std::move(timer)] { timer->cancel(); });
}

void AsyncQueueWaits::wake_consumer(std::unique_lock<std::mutex>& lock) {
  std::optional<Wake> waiter = std::exchange(consumer_, std::nullopt);
  lock.unlock();
  if (waiter) wake(*waiter);
}

void AsyncQueueWaits::wake_producers(std::unique_lock<std::mutex>& lock) {
  std::deque<Wake> waiters;
  waiters.swap(producer_waiters_);
  lock.unlock();
  for (auto& w : waiters) wake(w);
}

}  // namespace wendro::daemon::server
