#pragma once
// Which nodes of the cluster may control this one: `controllers` of the `[cluster]` section
// (absent: every node; a list, even empty: only those), unless a trust zone gives the list.

#include <optional>
#include <vector>

#include "daemon/node_admin/services.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::node_admin {

// Without the nil id and `own`, ascending, without repeats.
std::vector<Uuid> normalize_controllers(std::vector<Uuid> ids, const Uuid& own);

// `node_controllers` or `error` for `get_node_controllers` and `set_node_controllers`; any
// other request: "not a node controllers request". This node serves only itself: a request
// naming another node is refused, as the daemon runs alone.
ServerMessage handle_node_controllers(const NodeAdminServices& services, const ClientMessage& request);

}  // namespace wendro::daemon::node_admin
