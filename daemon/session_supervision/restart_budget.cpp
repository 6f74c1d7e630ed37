/*
 * Keeps the times of granted restarts and drops those at least one window old before counting
 * against the limit.
 */
#include "daemon/session_supervision/restart_budget.hpp"

namespace wendro::daemon::session_supervision {

bool RestartBudget::allow_restart(Clock::time_point now) {
  while (!allowed_.empty() && now - allowed_.front() >= window_) allowed_.pop_front();
  if (allowed_.size() >= max_) return false;
  allowed_.push_back(now);
  return true;
}

}  // namespace wendro::daemon::session_supervision
