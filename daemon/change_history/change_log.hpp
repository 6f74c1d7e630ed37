#pragma once
// The log target of the change-history requests.

#include "daemon/core/logging.hpp"

namespace wendro::daemon::change_history {

inline const Log& change_log() {
  static const Log l("wendro_daemon::server::history_handlers");
  return l;
}

}  // namespace wendro::daemon::change_history
