#pragma once
// The log target of the session request handlers.

#include "daemon/core/logging.hpp"

namespace wendro::daemon::session_control {

inline const Log& handler_log() {
  static const Log log("wendro_daemon::server::session_handlers");
  return log;
}

}  // namespace wendro::daemon::session_control
