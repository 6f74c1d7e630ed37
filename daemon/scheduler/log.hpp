#pragma once
// The scheduler's log targets.

#include "daemon/core/logging.hpp"

namespace wendro::daemon::scheduler {

inline const Log& scheduler_log() {
  static const Log log("wendro_daemon::scheduler");
  return log;
}

// Task fail-over's own target.
inline const Log& failover_log() {
  static const Log log("wendro_daemon::task_failover");
  return log;
}

inline std::string task_name_or_unnamed(const std::optional<std::string>& name) { return name.value_or("unnamed"); }

}  // namespace wendro::daemon::scheduler
