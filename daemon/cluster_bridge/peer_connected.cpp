// A peer that (re)appears is brought up to date with what anti-entropy does not carry: the
// rotated cluster token, this node's cluster configuration, its commands and the sessions it
// runs. Every step runs whatever happened to the one before; a failed send is logged and the
// peer gets the whole sequence again at its next link-up.

#include "daemon/cluster_bridge/peer_connected.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/membership/roster.hpp"
#include "daemon/cluster_bridge/sessions/mirror.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/peer_message/node_control.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;

asio::awaitable<void> send_join_sync(cluster::ClusterNode& node, Uuid peer, PeerMessage message) {
  auto sent = co_await node.transport().send_critical(peer, std::move(message));
  if (!sent) {
    const std::string error = sent.error().to_string();
    bridge_log().warn("failed to send join-time sync to a newly connected peer",
                      {kv("peer", peer.to_string()), kv("error", error)});
  }
}

pm::SyncClusterConfig build_cluster_config_sync(const config::DaemonConfig& config, const Uuid& self) {
  const auto& section = *config.cluster;
  pm::SyncClusterConfig sync;
  sync.peers = section.peers;
  if (auto own = own_peer_address(section); own && std::find(sync.peers.begin(), sync.peers.end(), *own) == sync.peers.end())
    sync.peers.push_back(std::move(*own));
  for (const auto& entry : section.peer_nodes) sync.peer_nodes.push_back(wire_peer_entry(entry));
  sync.advertise_addresses = section.advertise_addresses;
  sync.ssh_secret_key = config.ssh_secret_key.value_or("");
  sync.ssh_secret_key_owner = config.ssh_secret_key_owner.value_or(self);
  if (config.tunnel) {
    sync.tunnel_enabled = config.tunnel->enabled;
    sync.tunnel_enabled_updated_at = config.tunnel->enabled_updated_at;
  }
  for (const auto& removal : section.removed_nodes) sync.node_removals.push_back(wire_removal(removal));
  sync.removed_addresses = section.removed_addresses;
  return sync;
}

asio::awaitable<void> on_peer_connected(ClusterBridge& services, Uuid peer) {
  auto& node = *services.node;
  bridge_log().info("cluster bridge: peer connected - pushing ClusterStatus", {kv("peer", peer.to_string())});
  const auto config = services.config->snapshot();

  // The rotated cluster token, offered to a peer that may have missed the rotation.
  if (config->cluster && config->cluster->cluster_token_rotated_at) {
    PeerMessage offer = PeerMessage::make(
        pm::RotateClusterToken{config->cluster->cluster_token, *config->cluster->cluster_token_rotated_at});
    auto sent = co_await node.transport().send_critical(peer, std::move(offer));
    if (!sent) {
      static const Log token_log("wendro_daemon::server::token_rotation");
      const std::string error = sent.error().to_string();
      token_log.debug("could not offer the rotated cluster token", {kv("peer", peer.to_string()), kv("error", error)});
    }
  }

  // This node's view of the cluster: a failure is dropped, as the next link-up sends it again.
  if (config->cluster) {
    PeerMessage sync = PeerMessage::make(build_cluster_config_sync(*config, node.node_id()));
    (void)co_await node.transport().send_critical(peer, std::move(sync));
  }

  // The notes vault list as this peer may see it, once the list has changed anywhere.
  if (services.vault_list_catch_up) co_await services.vault_list_catch_up(peer);

  if (auto commands = node.transport().own_node_commands(); !commands.empty()) {
    PeerMessage announce = PeerMessage::make(pm::PeerNodeCommandsAnnounce{std::move(commands)});
    co_await send_join_sync(node, peer, std::move(announce));
  }

  // The sessions this node runs, to every peer; then the ones the state has lost or misplaced.
  announce_owned_sessions(node, [&sessions = *services.sessions] { return sessions.live_session_ids(); });
  reassert_owned_sessions(*services.sessions);

  // The cluster-wide settings this node has stamped, for a peer that missed their change.
  if (config->openrouter && config->openrouter->updated_at >= 1) {
    PeerMessage openrouter = PeerMessage::make(
        pm::SyncOpenRouterConfig{{.api_key = config->openrouter->api_key, .updated_at = config->openrouter->updated_at}});
    co_await send_join_sync(node, peer, std::move(openrouter));
  }
}

}  // namespace wendro::daemon::cluster_bridge
