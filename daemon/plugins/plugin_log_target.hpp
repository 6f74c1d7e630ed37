#pragma once
// The daemon log targets of the plugin subsystem.

#include "util/log/log.hpp"

namespace wendro::daemon::plugins {

inline const log::Log& plugins_log() {
  static const log::Log log("wendro_daemon::plugins");
  return log;
}
inline const log::Log& source_log() {
  static const log::Log log("wendro_daemon::plugins::source");
  return log;
}
inline const log::Log& hooks_log() {
  static const log::Log log("wendro_daemon::plugins::hooks");
  return log;
}

}  // namespace wendro::daemon::plugins
