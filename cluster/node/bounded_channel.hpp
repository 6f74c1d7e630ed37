#pragma once
// A bounded channel between tasks: a sender waits for room, the receiver waits for the next
// value. Once the receiver is closed (its owner is gone) sends fail at once and the value is
// dropped; once the sender side is closed the receiver drains what is queued, then sees the end.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "util/async/change_signal.hpp"

namespace wendro::cluster {

template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}

  // Waits for room; false (the value dropped) when either side is closed.
  boost::asio::awaitable<bool> send(T value) {
    auto executor = co_await boost::asio::this_coro::executor;
    while (true) {
      auto listener = writable_.listen(executor);
      {
        std::lock_guard lock(mutex_);
        if (receiver_closed_ || sender_closed_) co_return false;
        if (values_.size() < capacity_) {
          values_.push_back(std::move(value));
          break;
        }
      }
      co_await listener.wait();
    }
    readable_.notify();
    co_return true;
  }

  std::optional<T> try_receive() {
    std::optional<T> out;
    {
      std::lock_guard lock(mutex_);
      if (values_.empty()) return std::nullopt;
      out = std::move(values_.front());
      values_.pop_front();
    }
    writable_.notify();
    return out;
  }

  // The next value; none once closed and drained.
  boost::asio::awaitable<std::optional<T>> receive() {
    auto executor = co_await boost::asio::this_coro::executor;
    while (true) {
      auto listener = readable_.listen(executor);
      if (auto v = try_receive()) co_return v;
      {
        std::lock_guard lock(mutex_);
        if (sender_closed_ || receiver_closed_) co_return std::nullopt;
      }
      co_await listener.wait();
    }
  }

  void close_receiver() {
    {
      std::lock_guard lock(mutex_);
      receiver_closed_ = true;
      values_.clear();
    }
    writable_.notify();
    readable_.notify();
  }
  void close_sender() {
    {
      std::lock_guard lock(mutex_);
      sender_closed_ = true;
    }
    writable_.notify();
    readable_.notify();
  }
  std::size_t queued() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<T> values_;
  bool receiver_closed_ = false;
  bool sender_closed_ = false;
  async::ChangeSignal readable_;
  async::ChangeSignal writable_;
};

}  // namespace wendro::cluster
