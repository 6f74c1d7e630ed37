#pragma once
// The one log target of the notes code.

#include "util/log/log.hpp"

namespace wendro::notes {

inline const log::Log& notes_log() {
  static const log::Log instance("wendro_daemon::notes");
  return instance;
}

}  // namespace wendro::notes
