#pragma once
// The log target of the node administration requests.

#include "util/log/log.hpp"

namespace wendro::daemon::node_admin {

inline const log::Log& node_admin_log() {
  static const log::Log l("wendro_daemon::node_admin");
  return l;
}

}  // namespace wendro::daemon::node_admin
