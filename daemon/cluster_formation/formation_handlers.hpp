#pragma once
// The registration of the cluster formation requests with the server core.

#include <memory>

#include "daemon/cluster_formation/formation_services.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::daemon::cluster_formation {

void add_formation_handlers(server::HandlerTable& table, std::shared_ptr<const FormationServices> services);

}  // namespace wendro::daemon::cluster_formation
