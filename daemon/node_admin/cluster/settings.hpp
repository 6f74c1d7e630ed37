#pragma once
// `update_cluster_config` on a node that runs alone: only the keyboard shortcuts and the
// tunnel switch are kept; the cluster fields (peers, advertised addresses, session defaults)
// are refused with how to form a cluster, and nothing changes.

#include <string>
#include <string_view>
#include <vector>

#include "daemon/node_admin/services.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::node_admin {

std::vector<ServerMessage> update_cluster_config(const NodeAdminServices& services,
                                                 const client_message::UpdateClusterConfig& request);

}  // namespace wendro::daemon::node_admin
