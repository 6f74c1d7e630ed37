#pragma once
// A first-in first-out queue between tasks of a connection: any thread may push, one task pops
// by awaiting. With a capacity, a push that finds it full is refused (try_push) or waits for
// room (push). Closing it refuses every later push; the consumer still drains what is queued and
// then sees the end. Waiters resume on their own executors.
//
// A waiting task is parked with its own loop, never in the queue: the loop keeps the task's
// resumption, the queue only a weak link to it, and a wake posts that resumption to the task's
// executor. So a task whose frame owns the queue (directly or through what it waits on) is owned
// by its loop alone and is destroyed with it, even when nobody closes the queue first.

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "daemon/server/ring_fifo.hpp"
#include "util/bounded_queue.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::server {

// A task parked in a queue (async_queue.cpp): held by its loop, linked weakly from the queue.
class QueuePark;

// The waiting half of every AsyncQueue, whatever it holds: parking a task and waking it are
// compiled once (async_queue.cpp). The typed queue keeps `count_` equal to what it holds.
class AsyncQueueWaits {
 protected:
  explicit AsyncQueueWaits(std::size_t capacity) : capacity_(capacity) {}
  AsyncQueueWaits(const AsyncQueueWaits&) = delete;
  AsyncQueueWaits& operator=(const AsyncQueueWaits&) = delete;
  ~AsyncQueueWaits() = default;

  enum class Side { consumer, producer };

  // Parks the caller until woken; returns at once when there is something to see already.
  boost::asio::awaitable<void> wait_for(Side side);

  void wake_consumer(std::unique_lock<std::mutex>& lock);
  void wake_producers(std::unique_lock<std::mutex>& lock);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
  bool closed_ = false;

 private:
  // A parked waiter, held weakly (its loop owns the wait).
  using Wake = std::weak_ptr<QueuePark>;

  // Ends a parked wait on the waiter's own executor; a waiter whose loop is gone, or that has
  // already been woken or cancelled, is skipped.
  static void wake(const Wake& waiter);

  std::optional<Wake> consumer_;
  std::vector<Wake> producer_waiters_;  // empty: no allocation
};

template <class T>
class AsyncQueue : private AsyncQueueWaits {
 public:
  explicit AsyncQueue(std::size_t capacity = std::numeric_limits<std::size_t>::max()) : AsyncQueueWaits(capacity) {}
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  QueuePush try_push(T item) {
    std::unique_lock lock(mutex_);
    if (closed_) return QueuePush::closed;
    if (items_.size() >= capacity_) return QueuePush::full;
    items_.push_back(std::move(item));
    count_ = items_.size();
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
          count_ = items_.size();
          wake_consumer(lock);
          co_return true;
        }
      }
      co_await wait_for(Side::producer);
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
      co_await wait_for(Side::consumer);
    }
  }

  std::optional<T> try_pop() {
    std::unique_lock lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    count_ = items_.size();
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
    decltype(items_) dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(items_);
      count_ = 0;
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
  // Nothing queued and not closed, asked under one hold of the lock.
  bool empty_and_open() const {
    std::lock_guard lock(mutex_);
    return items_.empty() && !closed_;
  }

 private:
  RingFifo<T> items_;  // allocates nothing until the first item
};

template <class T>
using AsyncQueueHandle = std::shared_ptr<AsyncQueue<T>>;

}  // namespace wendro::daemon::server
