/*
 * Builds the cluster status from the running node's view of its peers and completes it against one
 * snapshot of the stored configuration. Without a cluster section the node's view is returned as
 * it is.
 */
#include "daemon/cluster_formation/live_cluster_status.hpp"

#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_formation/roster/rules.hpp"
#include "daemon/config/derived.hpp"
#include "daemon/config/live_targets.hpp"

namespace wendro::daemon::cluster_formation {

std::vector<VaultBlockedPeer> vault_blocked_peers(const config::DaemonConfig& config, const ClusterInfo& info) {
  std::vector<VaultBlockedPeer> out;
  const std::string self = info.node_id.to_string();
  // The ids are compared as text, so this node's own id is converted once before the loop.
  for (const auto& peer : info.peers)
    if (const auto* vault = config::vault_blocking_peer(config, peer.id.to_string(), self))
      out.push_back(VaultBlockedPeer{peer.id, vault->name});
  return out;
}

std::optional<ClusterInfo> live_cluster_info(const FormationServices& services) {
  auto node = services.running_node();
  if (!node) return std::nullopt;
  ClusterInfo info = node->cluster_info();
  auto current = services.config->snapshot();
  if (!current->cluster) return info;
  config::ClusterSection scratch = *current->cluster;
  for (const auto& peer : info.peers) {
    // Peers without a live link are not recorded, so an address known just from them can still be
    // listed as unowned.
    if (!peer.connected) continue;
    record_live_peer(scratch, {.node_id = peer.id, .display_name = peer.display_name, .address = peer.peer_address,
                               .tunnel_endpoint_id = peer.tunnel_endpoint_id, .identity = peer.identity});
  }
  info.unowned_peer_addresses = unowned_roster_addresses(scratch);
  // Checked against the stored snapshot, not the scratch section changed above.
  info.vault_blocked_peers = vault_blocked_peers(*current, info);
  return info;
}

}  // namespace wendro::daemon::cluster_formation
