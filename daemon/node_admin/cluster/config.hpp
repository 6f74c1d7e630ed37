#pragma once
// `get_cluster_config` on a node that runs alone: who the node is, its peer port and
// advertised addresses, its pairing state, session defaults, commands and shortcuts. The
// cluster token is only shown to a connection allowed to see it, and never when the
// configuration restricts this node.

#include <optional>
#include <string>
#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "daemon/node_admin/services.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::node_admin {

// The token when `allowed`, else none (the text is dropped).
std::optional<std::string> token_if_allowed(std::optional<std::string> token, bool allowed);

server_message::ClusterConfig standalone_cluster_config(const config::DaemonConfig& config,
                                                        const NodeAdminServices& services, bool token_allowed);

// Never fails: one `cluster_config` reply. `token_allowed`: the connection holds the admin
// identity.
std::vector<ServerMessage> get_cluster_config(const NodeAdminServices& services, bool token_allowed);

}  // namespace wendro::daemon::node_admin
