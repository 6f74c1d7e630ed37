#pragma once
// The log target of the session stream requests and their forwarders.

#include "util/log/log.hpp"

namespace wendro::daemon::session_streams {

inline const log::Log& stream_log() {
  static const log::Log log("wendro_daemon::server::session_handlers");
  return log;
}

}  // namespace wendro::daemon::session_streams
