#pragma once
// The log of usage tracking: its messages begin "usage: ".

#include "util/log/log.hpp"

namespace wendro::daemon::usage {

inline const log::Log& usage_log() {
  static const log::Log log("wendro_daemon::usage");
  return log;
}

}  // namespace wendro::daemon::usage
