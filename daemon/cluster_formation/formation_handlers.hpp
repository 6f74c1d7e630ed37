#pragma once
// The registration of the cluster formation requests with the server core.

#include <memory>

#include "daemon/cluster_formation/formation_services.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::daemon::cluster_formation {

void add_formation_handlers(server::HandlerTable& table, std::shared_ptr<const FormationServices> services);

// The requests about the roster, trust zones, sync and node names, which add_formation_handlers
// registers last (formation_roster_handlers.cpp: each half of the handlers is one file).
void add_roster_handlers(server::HandlerTable& table, const std::shared_ptr<const FormationServices>& services);

}  // namespace wendro::daemon::cluster_formation
