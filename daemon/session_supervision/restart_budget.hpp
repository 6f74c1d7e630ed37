#pragma once
// How often a layout slot's session may be started again: at most `max_restarts` restarts
// within any `window` (restarts older than the window no longer count).

#include <chrono>
#include <cstdint>
#include <deque>

namespace wendro::daemon::session_supervision {

class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;
  RestartBudget(std::uint32_t max_restarts, std::chrono::seconds window) : max_(max_restarts), window_(window) {}

  // True when a restart may happen at `now`, which is then recorded; with a limit of 0 never.
  bool allow_restart(Clock::time_point now);

 private:
  std::uint32_t max_;
  std::chrono::seconds window_;
  std::deque<Clock::time_point> allowed_;  // oldest first
};

}  // namespace wendro::daemon::session_supervision
