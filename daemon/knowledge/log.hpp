#pragma once
// The one log target of the knowledge code.

#include "util/log/log.hpp"

namespace wendro::knowledge {

inline const log::Log& knowledge_log() {
  static const log::Log instance("wendro_daemon::knowledge");
  return instance;
}

}  // namespace wendro::knowledge
