#pragma once
// The factory's log target.

#include "util/log/log.hpp"

namespace wendro::factory {

inline const log::Log& factory_log() {
  static const log::Log instance("wendro_daemon::factory");
  return instance;
}

}  // namespace wendro::factory
