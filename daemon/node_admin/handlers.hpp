#pragma once
// Registers the node administration requests of a node that runs alone with the server core:
// `cluster_status` and `get_cluster_config`, on the routes the core gives them.

#include <memory>

#include "daemon/node_admin/services.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::daemon::node_admin {

// `services` is only reached when a request arrives (a table built to list kinds needs none).
void add_node_admin_handlers(server::HandlerTable& table, std::shared_ptr<const NodeAdminServices> services);
// The requests that change a cluster-wide setting or the node's controllers
// (daemon/node_admin/setting_handlers.cpp); part of `add_node_admin_handlers`.
void add_cluster_setting_handlers(server::HandlerTable& table, std::shared_ptr<const NodeAdminServices> services);
// The requests about one node: metrics history, daemon log, folder listing, addresses,
// accounts, relayed tunnel and TLS changes (daemon/node_admin/diagnostic_handlers.cpp); part of
// `add_node_admin_handlers`, registered before the setting requests.
void add_node_diagnostic_handlers(server::HandlerTable& table, std::shared_ptr<const NodeAdminServices> services);

}  // namespace wendro::daemon::node_admin
