#pragma once
// A single-permit wake-up: a raise while nobody waits is kept and ends the next wait at once;
// several raises before a wait wake it only once. The factory loop and the board publisher wait
// on one each.

#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "util/clock.hpp"

namespace wendro::factory {

class WakeSignal {
 public:
  void raise();
  // True when woken by a raise, false when `deadline` came first.
  boost::asio::awaitable<bool> wait_until(Clock& clock, Clock::SteadyTime deadline);

 private:
  std::mutex mutex_;
  bool pending_ = false;
  std::weak_ptr<Timer> waiting_;  // the waiting frame owns the timer
  boost::asio::any_io_executor executor_;
};

}  // namespace wendro::factory
