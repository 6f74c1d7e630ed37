#pragma once
// The membership requests on a node that runs alone: `get_cluster_members` lists the records
// the configuration kept from an earlier cluster (none when it never joined one), and
// `admit_member` and `revoke_member` are refused, since admitting or revoking a key needs a
// running cluster to sign and gossip the record. A node in a cluster serves them through the
// services' cluster hooks (the running membership).

#include <vector>

#include "daemon/node_admin/services.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::node_admin {

inline constexpr std::string_view kNotClustered =
    "this daemon is not configured for cluster mode - use InitCluster or AdoptNode to set up clustering";

// One `cluster_members` reply; never fails.
std::vector<ServerMessage> get_cluster_members(const NodeAdminServices& services);
// One `cluster_action_ack` {action, false, kNotClustered}: "admit_member" or "revoke_member".
std::vector<ServerMessage> refuse_membership_change(std::string_view action);

}  // namespace wendro::daemon::node_admin
