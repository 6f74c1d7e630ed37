#pragma once
// A first-in first-out queue with a fixed capacity, shared between threads: producers offer
// items without waiting (a full queue refuses them) or wait for room, consumers wait for the
// next item or take what is queued without waiting. Closing it wakes everyone: producers are
// refused from then on, consumers still drain what is queued, then see the end.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace wendro {

enum class QueuePush { accepted, full, closed };

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  QueuePush try_push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return QueuePush::closed;
      if (items_.size() >= capacity_) return QueuePush::full;
      items_.push_back(std::move(item));
    }
    readable_.notify_one();
    return QueuePush::accepted;
  }

  // Waits for room; false when the queue was closed.
  bool push(T item) {
    {
      std::unique_lock lock(mutex_);
      writable_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    readable_.notify_one();
    return true;
  }

  // Waits for the next item; none once the queue is closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    readable_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return take(lock);
  }

  // The next item if one is queued.
  std::optional<T> try_pop() {
    std::unique_lock lock(mutex_);
    return take(lock);
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    readable_.notify_all();
    writable_.notify_all();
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
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    writable_.notify_one();
    return item;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable readable_, writable_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace wendro
