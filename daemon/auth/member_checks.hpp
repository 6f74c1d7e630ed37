#pragma once
// Team member connections: recognising a member certificate among the presented credentials,
// and whether an open member connection still matches the members policy (its entry and its
// OS users for this node unchanged, its certificate unexpired, the feature on).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/server/identity.hpp"
#include "daemon/config/sections/cluster.hpp"
#include "daemon/config/daemon_config.hpp"

namespace wendro::daemon {

// At least 5 bytes, the first "mbr1.".
bool is_member_certificate_text(std::string_view credential);

// The member's list under `node_key`, else under "*", else none.
std::vector<std::string> member_os_users_for_node(const config::ClusterMember& member, const std::string& node_key);

// `node_key`: this node's id as text in a cluster, the empty text alone.
bool member_connection_current(const MemberIdentity& identity, bool members_on,
                               const std::optional<config::ClusterMembersConfig>& policy, const std::string& node_key,
                               std::chrono::system_clock::time_point now);

// The same against the configuration as it is now; the node key comes from its `[cluster]`.
bool member_connection_still_valid(const config::DaemonConfig& config, const MemberIdentity& identity, bool members_on,
                                   std::chrono::system_clock::time_point now);

}  // namespace wendro::daemon
