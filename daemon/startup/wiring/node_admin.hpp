#pragma once
// What the node administration requests change in the running daemon: the session manager's
// registry and default shell, plain sessions for node commands, the restart, the detected
// addresses and the configuration file.

#include <memory>

#include "daemon/node_admin/host/metrics.hpp"
#include "daemon/node_admin/services.hpp"

namespace wendro::daemon {

struct ServerState;
namespace cluster_bridge {
struct ClusterBridge;
}

void wire_node_admin_actions(node_admin::NodeAdminServices& admin, const std::shared_ptr<ServerState>& state);

// The bridge applies the members policy, feature settings and preferences peers send.
void join_node_admin_to_cluster(const std::shared_ptr<ServerState>& state, cluster_bridge::ClusterBridge& bridge);

// The host metrics and their sampler task, which stops when the last holder lets go.
struct HostSampler {
  std::shared_ptr<node_admin::HostMetrics> metrics;
  node_admin::HostSamplerTask task;
};
// Restores the history from the data folder and starts sampling.
std::shared_ptr<HostSampler> start_host_metrics(const ServerState& state);

}  // namespace wendro::daemon
