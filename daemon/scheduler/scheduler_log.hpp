/*
 * Gives the scheduler's code one shared log, built on first use, and a printable name for unnamed
 * tasks.
 */
#pragma once
// The scheduler's log target.

#include "daemon/core/logging.hpp"

namespace wendro::daemon::scheduler {

inline const Log& scheduler_log() {
  static const Log log("wendro_daemon::scheduler");
  return log;
}

inline std::string task_name_or_unnamed(const std::optional<std::string>& name) { return name.value_or("unnamed"); }

}  // namespace wendro::daemon::scheduler
