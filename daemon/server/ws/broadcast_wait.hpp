#pragma once
// Waiting for a broadcast channel's next message inside a coroutine: the receiver's waker
// stores one wake-up in a one-slot queue, so a message sent between a look and the wait is
// never missed. Stopping (from any thread) ends a waiting or later `next` with none.
//
// The waits themselves are compiled once (broadcast_wait.cpp): a waiter's own coroutine only
// looks at its channel between them.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/broadcast.hpp"

namespace wendro::daemon::server {

template <class T>
class AsyncQueue;

// The stop half of a waiter, kept by whoever may stop it.
class WaitStop {
 public:
  WaitStop();
  void stop() const;
  bool stopped() const { return stopped_->load(); }
  const std::shared_ptr<AsyncQueue<char>>& wake() const { return wake_; }

  // What a channel's waker calls: stores one wake-up.
  std::function<void()> waker() const;
  // Waits for a wake-up; false once stopped.
  boost::asio::awaitable<bool> wait() const;
  // The same, but a wake-up of its own comes after `limit`.
  boost::asio::awaitable<bool> wait_within(std::chrono::steady_clock::duration limit) const;

 private:
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<AsyncQueue<char>> wake_;
};

template <class T>
class BroadcastWaiter {
 public:
  using Receiver = typename Broadcast<T>::Receiver;
  using Received = typename Broadcast<T>::Received;

  BroadcastWaiter(std::shared_ptr<Receiver> rx, WaitStop stop) : rx_(std::move(rx)), stop_(std::move(stop)) {
    rx_->set_waker(stop_.waker());
  }

  // A message, a lag or the channel's close; none once stopped.
  boost::asio::awaitable<std::optional<Received>> next() {
    for (;;) {
      if (stop_.stopped()) co_return std::nullopt;
      auto got = rx_->try_recv();
      if (got.kind != Received::Kind::empty) co_return got;
      if (!co_await stop_.wait()) co_return std::nullopt;
    }
  }

  // The same, but waiting at most `limit`: an `empty` when nothing came within it.
  boost::asio::awaitable<std::optional<Received>> next_within(std::chrono::steady_clock::duration limit) {
    if (stop_.stopped()) co_return std::nullopt;
    auto got = rx_->try_recv();
    if (got.kind != Received::Kind::empty) co_return got;
    const bool woken = co_await stop_.wait_within(limit);
    if (!woken || stop_.stopped()) co_return std::nullopt;
    co_return rx_->try_recv();
  }

  const WaitStop& stop() const { return stop_; }

 private:
  std::shared_ptr<Receiver> rx_;
  WaitStop stop_;
};

}  // namespace wendro::daemon::server
