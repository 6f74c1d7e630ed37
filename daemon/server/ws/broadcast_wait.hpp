#pragma once
// Waiting for a broadcast channel's next message inside a coroutine: the receiver's waker
// stores one wake-up in a one-slot queue, so a message sent between a look and the wait is
// never missed. Stopping (from any thread) ends a waiting or later `next` with none.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/server/async_queue.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::server {

// The stop half of a waiter, kept by whoever may stop it.
class WaitStop {
 public:
  WaitStop() : wake_(std::make_shared<AsyncQueue<char>>(1)) {}
  void stop() const {
    stopped_->store(true);
    wake_->close();
  }
  bool stopped() const { return stopped_->load(); }
  const std::shared_ptr<AsyncQueue<char>>& wake() const { return wake_; }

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
    rx_->set_waker([wake = stop_.wake()] { (void)wake->try_push(0); });
  }

  // A message, a lag or the channel's close; none once stopped.
  boost::asio::awaitable<std::optional<Received>> next() {
    for (;;) {
      if (stop_.stopped()) co_return std::nullopt;
      auto got = rx_->try_recv();
      if (got.kind != Received::Kind::empty) co_return got;
      auto woken = co_await stop_.wake()->pop();
      if (!woken) co_return std::nullopt;
    }
  }

  // The same, but waiting at most `limit`: an `empty` when nothing came within it.
  boost::asio::awaitable<std::optional<Received>> next_within(std::chrono::steady_clock::duration limit) {
    if (stop_.stopped()) co_return std::nullopt;
    auto got = rx_->try_recv();
    if (got.kind != Received::Kind::empty) co_return got;
    wendro::Timer timer(co_await boost::asio::this_coro::executor, limit);
    timer.async_wait([wake = stop_.wake()](const boost::system::error_code& ec) {
      if (!ec) (void)wake->try_push(0);
    });
    auto woken = co_await stop_.wake()->pop();
    timer.cancel();
    if (!woken || stop_.stopped()) co_return std::nullopt;
    co_return rx_->try_recv();
  }

  const WaitStop& stop() const { return stop_; }

 private:
  std::shared_ptr<Receiver> rx_;
  WaitStop stop_;
};

}  // namespace wendro::daemon::server
