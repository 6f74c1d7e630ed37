#include "daemon/node_admin/cluster/config.hpp"

#include "daemon/config/derived.hpp"

namespace wendro::daemon::node_admin {

std::optional<std::string> token_if_allowed(std::optional<std::string> token, bool allowed) {
  if (!allowed) return std::nullopt;
  return token;
}

server_message::ClusterConfig standalone_cluster_config(const config::DaemonConfig& config,
                                                        const NodeAdminServices& services, bool token_allowed) {
  const bool allowed = token_allowed && !config::node_has_restrictions(config);
  server_message::ClusterConfig out;
  const auto& cluster = config.cluster;
  out.node_id = (cluster && cluster->node_id ? *cluster->node_id : Uuid{}).to_string();
  out.peer_port = cluster ? cluster->peer_port : config::kDefaultPeerPort;
  if (cluster) {
    out.advertise_addresses = cluster->advertise_addresses;
    // An empty token means none has been made yet.
    if (!cluster->cluster_token.empty()) out.cluster_token = token_if_allowed(cluster->cluster_token, allowed);
  }
  if (services.pairing_status) out.pairing = services.pairing_status(config.pairing);
  out.identity = services.identity_hex;
  out.default_pty_shell = config.default_pty_shell;
  out.commands = wire_commands(config.commands);
  out.default_session_user = config.default_session_user;
  if (!out.default_session_user && services.session_user_in_force) out.default_session_user = services.session_user_in_force();
  out.keyboard_shortcuts = config.keyboard_shortcuts;
  out.tunnel_enabled = config.tunnel && config.tunnel->enabled;
  return out;
}

std::vector<ServerMessage> get_cluster_config(const NodeAdminServices& services, bool token_allowed) {
  const config::ConfigSnapshot config = services.config ? services.config->snapshot()
                                                        : std::make_shared<const config::DaemonConfig>();
  return {ServerMessage::make(standalone_cluster_config(*config, services, token_allowed))};
}

}  // namespace wendro::daemon::node_admin
