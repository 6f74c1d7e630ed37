/*
 * Applies a reloaded configuration to the running node: the controller set goes into the cluster
 * state, and an address to dial gets its own reconnect loop.
 */
#include "daemon/cluster_bridge/control/node_control.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/link/dial/reconnect.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/core/spawn_logged.hpp"

namespace wendro::daemon::cluster_bridge {

void NodeReloadControl::set_controllers(const std::optional<std::set<Uuid>>& controllers) {
  node_->state().set_controllers(controllers);
}

void NodeReloadControl::spawn_reconnect_loop(const std::string& address) {
  auto transport = node_->transport_handle();
  // Spawned, not awaited, so the reload goes on at once.
  spawn_logged(transport->executor(), "peer reconnect loop", cluster::spawn_reconnect_loop(transport, address, std::nullopt));
}

}  // namespace wendro::daemon::cluster_bridge
