#pragma once
// What the node administration requests change in the running daemon: the session manager's
// registry and default shell, plain sessions for node commands, the restart, the detected
// addresses and the configuration file.

#include <memory>

#include "daemon/node_admin/node_admin_services.hpp"

namespace wendro::daemon {

struct ServerState;

void wire_node_admin_actions(node_admin::NodeAdminServices& admin, const std::shared_ptr<ServerState>& state);

}  // namespace wendro::daemon
