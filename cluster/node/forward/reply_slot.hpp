#pragma once
// A one-shot reply handle: the waiting side holds the slot, the answering side completes it,
// and whoever gives up on the peer drops it. Each slot ends exactly once: answered, dropped or
// timed out. Deadlines go through the node's clock, so tests run them without sleeping.

#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "util/async/change_signal.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {

enum class ReplyEnd { Answered, Dropped, TimedOut };

// True when `listener` is notified before `deadline` on `clock`. The race runs on a strand of
// its own and is compiled once (`cluster/node/forward/reply_slot.cpp`), whatever the slot's value type.
boost::asio::awaitable<bool> notified_before(async::ChangeSignal::Listener& listener, Clock& clock,
                                             Clock::SteadyTime deadline);

template <class T>
class ReplySlot {
 public:
  // False when the slot had already ended (the answer is then dropped).
  bool complete(T value) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return false;
      value_ = std::move(value);
      ended_ = true;
    }
    signal_.notify();
    return true;
  }
  // No answer will come.
  void drop() {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
    }
    signal_.notify();
  }

  struct Outcome {
    ReplyEnd end = ReplyEnd::Dropped;
    std::optional<T> value;
  };
  // Waits for the answer or the drop; with a deadline, at most until it passes.
  boost::asio::awaitable<Outcome> wait(Clock& clock, std::optional<Clock::SteadyTime> deadline) {
    auto executor = co_await boost::asio::this_coro::executor;
    while (true) {
      auto listener = signal_.listen(executor);
      {
        std::lock_guard lock(mutex_);
        if (ended_) co_return Outcome{value_ ? ReplyEnd::Answered : ReplyEnd::Dropped, std::move(value_)};
      }
      if (!deadline) {
        co_await listener.wait();
        continue;
      }
      if (clock.now_steady() >= *deadline || !co_await notified_before(listener, clock, *deadline)) {
        std::lock_guard lock(mutex_);
        if (ended_) co_return Outcome{value_ ? ReplyEnd::Answered : ReplyEnd::Dropped, std::move(value_)};
        ended_ = true;
        co_return Outcome{ReplyEnd::TimedOut, std::nullopt};
      }
    }
  }

 private:
  std::mutex mutex_;
  bool ended_ = false;
  std::optional<T> value_;
  async::ChangeSignal signal_;
};

}  // namespace wendro::cluster
