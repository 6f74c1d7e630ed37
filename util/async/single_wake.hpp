#pragma once
// A single-permit wake-up for one waiting coroutine: a notice given while nobody waits is kept
// and ends the next wait at once; several notices before a wait wake it only once. Notifying is
// safe from any thread; the wake-up reaches the waiter on its own executor.

#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "util/clock.hpp"

namespace wendro::async {

class SingleWake {
 public:
  void notify();
  // True when woken by a notice, false when `deadline` came first.
  boost::asio::awaitable<bool> wait_until(Clock& clock, Clock::SteadyTime deadline);

 private:
  std::mutex mutex_;
  bool pending_ = false;
  std::weak_ptr<Timer> waiting_;  // the waiting frame owns the timer
  boost::asio::any_io_executor executor_;
};

}  // namespace wendro::async
