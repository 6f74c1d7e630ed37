#pragma once
// The bridge's log target, apart from the bridge's services: a file that only logs need not
// take in every service the bridge reaches.

#include "daemon/core/logging.hpp"

namespace wendro::daemon::cluster_bridge {

const Log& bridge_log();

}  // namespace wendro::daemon::cluster_bridge
