#pragma once
// A first-in first-out queue between tasks of a connection: any thread may push, one task pops
// by awaiting. With a capacity, a push that finds it full is refused (try_push) or waits for
// room (push). Closing it refuses every later push; the consumer still drains what is queued and
// then sees the end. Waiters resume on their own executors.
//
// A waiting task is parked on a timer of its own loop, never in the queue: the queue keeps the
// timer only weakly and wakes the task by cancelling it. So a task whose frame owns the queue
// (directly or through what it waits on) is owned by its loop alone and is destroyed with it,
// even when nobody closes the queue first.

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "util/bounded_queue.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::server {

template <class T>
class AsyncQueue {
 public:
  explicit AsyncQueue(std::size_t capacity = std::numeric_limits<std::size_t>::max()) : capacity_(capacity) {}
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  QueuePush try_push(T item) {
    std::unique_lock lock(mutex_);
    if (closed_) return QueuePush::closed;
    if (items_.size() >= capacity_) return QueuePush::full;
    items_.push_back(std::move(item));
    wake_consumer(lock);
    return QueuePush::accepted;
  }

  // Waits for room in a bounded queue; false once the queue is closed.
  boost::asio::awaitable<bool> push(T item) {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (closed_) co_return false;
        if (items_.size() < capacity_) {
          items_.push_back(std::move(item));
          wake_consumer(lock);
          co_return true;
        }
      }
      co_await wait_for(producer_waiters_);
    }
  }

  // The next item; none once the queue is closed and drained.
  boost::asio::awaitable<std::optional<T>> pop() {
    for (;;) {
      if (auto item = try_pop()) co_return item;
      {
        std::lock_guard lock(mutex_);
        if (closed_ && items_.empty()) co_return std::nullopt;
      }
      co_await wait_for(consumer_, true);
    }
  }

  std::optional<T> try_pop() {
    std::unique_lock lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    wake_producers(lock);
    return item;
  }

  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    wake_consumer(lock);
    lock.lock();
    wake_producers(lock);
  }
  // Closes and drops what is queued (the consumer is gone).
  void close_and_clear() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(items_);
    }
    close();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  // A parked waiter: the timer its task waits on, held weakly (its loop owns the wait).
  using Wake = std::weak_ptr<wendro::Timer>;

  // Parks the caller until woken; returns at once when there is something to see already.
  template <class Slot>
  boost::asio::awaitable<void> wait_for(Slot& slot, bool consumer = false) {
    const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
    auto timer = std::make_shared<wendro::Timer>(executor);
    Slot* const parked = &slot;
    // The wait begins under the lock, before the waiter is visible to a waker: a wake can
    // only cancel a wait that is already pending.
    auto initiate = [this, parked, timer, consumer](auto handler) {
      auto ex = boost::asio::get_associated_executor(handler, timer->get_executor());
      std::unique_lock lock(mutex_);
      const bool ready = consumer ? (!items_.empty() || closed_) : (items_.size() < capacity_ || closed_);
      if (ready) {
        lock.unlock();
        boost::asio::post(ex, std::move(handler));
        return;
      }
      timer->async_wait(boost::asio::bind_executor(
          ex, [handler = std::move(handler)](const boost::system::error_code&) mutable { std::move(handler)(); }));
      park(*parked, Wake(timer));
    };
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiate,
                                                                                      boost::asio::use_awaitable);
  }
  void park(std::optional<Wake>& slot, Wake wake) { slot = std::move(wake); }
  void park(std::deque<Wake>& slot, Wake wake) { slot.push_back(std::move(wake)); }

  // Ends a parked wait on the timer's own executor; a waiter whose loop is gone is skipped.
  static void wake(const Wake& waiter) {
    auto timer = waiter.lock();
    if (!timer) return;
    auto ex = timer->get_executor();
    boost::asio::post(ex, [timer = std::move(timer)] { timer->cancel(); });
  }
  void wake_consumer(std::unique_lock<std::mutex>& lock) {
    std::optional<Wake> waiter = std::exchange(consumer_, std::nullopt);
    lock.unlock();
    if (waiter) wake(*waiter);
  }
  void wake_producers(std::unique_lock<std::mutex>& lock) {
    std::deque<Wake> waiters;
    waiters.swap(producer_waiters_);
    lock.unlock();
    for (auto& w : waiters) wake(w);
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  std::optional<Wake> consumer_;
  std::deque<Wake> producer_waiters_;
};

template <class T>
using AsyncQueueHandle = std::shared_ptr<AsyncQueue<T>>;

}  // namespace wendro::daemon::server
