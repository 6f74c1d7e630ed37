#pragma once
// `cluster_status`: the running cluster node's view when there is one, else this node's own
// record and no peers.

#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "daemon/node_admin/services.hpp"
#include "protocol/cluster/cluster_info.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::node_admin {

// The record from the configuration and the node's own facts; the display name is the
// `[cluster]` section's, else the top-level one, else the host name. This build has no
// host-metrics collector and no tunnel, so `metrics` and the tunnel ids stay empty.
ClusterInfo standalone_cluster_info(const config::DaemonConfig& config, const NodeAdminServices& services,
                                    std::optional<NodeStorageInfo> storage = std::nullopt);

// The cluster node's record with this daemon's build facts; none when no cluster node runs.
std::optional<ClusterInfo> build_cluster_status(const NodeAdminServices& services);
inline std::optional<ClusterInfo> build_cluster_info(const NodeAdminServices& services) {
  return build_cluster_status(services);
}

// Never fails: one `cluster_status` reply; `storage` as `measure_storage` found it.
std::vector<ServerMessage> cluster_status(const NodeAdminServices& services,
                                          std::optional<NodeStorageInfo> storage = std::nullopt);

}  // namespace wendro::daemon::node_admin
