#pragma once
// Which nodes of the cluster may control this one: `controllers` of the `[cluster]` section
// (absent: every node; a list, even empty: only those), unless a trust zone gives the list.

#include <optional>
#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "daemon/node_admin/services.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::node_admin {

// Without the nil id and `own`, ascending, without repeats.
std::vector<Uuid> normalize_controllers(std::vector<Uuid> ids, const Uuid& own);

// Whether a change of this node's controllers may be made by the node that asked for it: a
// request made here (or naming the nil id or this node) always; a requester that may control
// this node (any node while there is no list, a listed one) as long as it stays in the list it
// sends or clears it; none other. Refusals: "a node cannot remove itself from another node's controllers; change it on
// that node", "the requesting node may not control this node".
std::optional<std::string> check_controllers_change(const std::optional<Uuid>& requester,
                                                    const std::optional<std::vector<Uuid>>& new_list,
                                                    const config::DaemonConfig& now, const Uuid& own);

// The node's controllers, ascending, with the trust zone that governs them when it exists.
ServerMessage node_controllers_reply(const config::DaemonConfig& node_state, const Uuid& node_id);

// `node_controllers` or `error` for `get_node_controllers` and `set_node_controllers`; any
// other request: "not a node controllers request". This node serves only itself: a request
// naming another node is refused, as the daemon runs alone.
ServerMessage handle_node_controllers(const NodeAdminServices& services, const ClientMessage& request,
                                      const std::optional<Uuid>& requester = std::nullopt);

}  // namespace wendro::daemon::node_admin
