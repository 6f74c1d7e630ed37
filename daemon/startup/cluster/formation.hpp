#pragma once
// What the cluster formation requests reach of the server state.

#include <memory>

#include "daemon/cluster_formation/formation_services.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

std::shared_ptr<const cluster_formation::FormationServices> cluster_formation_services(
    const std::shared_ptr<ServerState>& state);

}  // namespace wendro::daemon
