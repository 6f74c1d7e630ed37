#include "daemon/cluster_formation/cluster_settings_update.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/link/dial/reconnect.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/peer_connected.hpp"
#include "daemon/cluster_formation/config_change.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;
namespace pm = peer_message;

asio::awaitable<std::optional<std::vector<ServerMessage>>> update_cluster_config_in_cluster(
    const FormationServices& services, client_message::UpdateClusterConfig request) {
  auto node = services.running_node();
  if (!node) co_return std::nullopt;
  std::optional<pm::SyncClusterConfig> sync;
  std::vector<std::string> peers;
  auto changed = change_config(services, {"user", "cluster settings"}, [&](config::DaemonConfig& config) -> Result<void> {
    if (config.cluster) {
      if (request.peers) config.cluster->peers = *request.peers;
      if (request.advertise_addresses && !request.advertise_addresses->empty())
        config.cluster->advertise_addresses = *request.advertise_addresses;
    }
    if (request.keyboard_shortcuts) config.keyboard_shortcuts = *request.keyboard_shortcuts;
    if (request.tunnel_enabled) {
      if (!config.tunnel) config.tunnel.emplace();
      config.tunnel->enabled = *request.tunnel_enabled;
    }
    if (config.cluster) {
      sync = cluster_bridge::build_cluster_config_sync(config, node->node_id());
      peers = config.cluster->peers;
    }
    return {};
  });
  if (!changed) co_return std::vector<ServerMessage>{ServerMessage::make(server_message::Error{changed.error().message()})};
  if (!changed->saved)
    co_return std::vector<ServerMessage>{
        ServerMessage::make(server_message::Error{"failed to save config: " + changed->saved.error().message()})};

  if (request.default_pty_shell || request.default_session_user) {
    // This node's own defaults, the agent folders untouched: the bridge stores the two and
    // every peer hears the resulting four.
    pm::PeerUpdateNodeDefaults own{request.default_pty_shell, request.default_session_user};
    auto applied = co_await cluster::set_node_defaults(node, node->node_id(), std::move(own));
    if (!applied) {
      static const Log log("wendro_daemon::server::cluster_handlers");
      log.warn("failed to apply session defaults", {kv("error", applied.error().to_string())});
    }
  }
  if (sync) {
    PeerMessage message = PeerMessage::make(std::move(*sync));
    co_await node->transport().broadcast_to_peers(std::move(message));
  }
  auto& transport = node->transport();
  for (const auto& address : peers)
    if (!transport.is_linked_address(address))
      spawn_logged(transport.executor(), "peer reconnect loop", cluster::spawn_reconnect_loop(node->transport_handle(), address));
  static const Log log("wendro_daemon::server::cluster_handlers");
  log.info("cluster config updated and saved");
  audit::audit_cluster_config_updated(services.audit_log);
  co_return std::vector<ServerMessage>{ServerMessage::make(
      server_message::ClusterActionAck{"update_cluster_config", true, "Cluster config saved and applied to cluster."})};
}

}  // namespace wendro::daemon::cluster_formation
