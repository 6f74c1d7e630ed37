#pragma once
// Waiting inside a coroutine for a broadcast channel's next message, without polling: the
// receiver's waker cancels the wait's timer through the coroutine's own strand, so a message
// sent between a look and the wait is never missed; a stale wake-up only costs one more look.
// The coroutine must run on a strand (or a single-threaded loop): the look, the arming of the
// timer and the wait happen with no suspension in between. The waker holds the timer weakly
// and the parked wait is the loop's, so a waiting task goes with its loop.

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>

#include "daemon/core/broadcast.hpp"
#include "util/clock.hpp"

namespace wendro::daemon {

// Waits on `timer` until `deadline`, or until it is cancelled (a waker). Compiled once, in
// timed_receive.cpp, for every receiver's type.
boost::asio::awaitable<void> wait_until(Timer& timer, std::chrono::steady_clock::time_point deadline);

template <class T>
class TimedReceiver {
 public:
  using Received = typename Broadcast<T>::Received;

  TimedReceiver(std::shared_ptr<typename Broadcast<T>::Receiver> rx, boost::asio::any_io_executor strand)
      : rx_(std::move(rx)), timer_(std::make_shared<Timer>(strand)) {
    std::weak_ptr<Timer> weak = timer_;
    rx_->set_waker([weak, strand] {
      boost::asio::post(strand, [weak] {
        if (auto t = weak.lock()) t->cancel();
      });
    });
  }

  // A message, a lag report or the close; none when `limit` passed first.
  boost::asio::awaitable<std::optional<Received>> next(std::chrono::steady_clock::duration limit) {
    const auto deadline = Clock::real().now_steady() + limit;
    for (;;) {
      auto got = rx_->try_recv();
      if (got.kind != Received::Kind::empty) co_return got;
      if (Clock::real().now_steady() >= deadline) co_return std::nullopt;
      co_await wait_until(*timer_, deadline);
    }
  }

  // A message, a lag report or the close, however long it takes.
  boost::asio::awaitable<Received> next() {
    for (;;) {
      auto got = rx_->try_recv();
      if (got.kind != Received::Kind::empty) co_return got;
      co_await wait_until(*timer_, Timer::time_point::max());
    }
  }

 private:
  std::shared_ptr<typename Broadcast<T>::Receiver> rx_;
  std::shared_ptr<Timer> timer_;
};

}  // namespace wendro::daemon
