#include "daemon/node_admin/cluster/settings.hpp"

#include "daemon/node_admin/config_edit.hpp"
#include "daemon/node_admin/cluster/membership.hpp"
#include "daemon/node_admin/log.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::node_admin {

std::vector<ServerMessage> update_cluster_config(const NodeAdminServices& services,
                                                 const client_message::UpdateClusterConfig& request) {
  if (request.peers || request.advertise_addresses || request.default_pty_shell || request.default_session_user)
    return {ServerMessage::make(server_message::Error{std::string(kNotClustered)})};
  auto edit = edit_config(
      services,
      [&](config::DaemonConfig& c) {
        if (request.keyboard_shortcuts) c.keyboard_shortcuts = *request.keyboard_shortcuts;
        if (request.tunnel_enabled) {
          if (!c.tunnel) c.tunnel = config::TunnelSection{};
          c.tunnel->enabled = *request.tunnel_enabled;
        }
      },
      {"user", "cluster settings"});
  // The edit stays in memory when the save fails, as the running node already uses it.
  if (!edit.saved)
    return {ServerMessage::make(server_message::Error{"failed to save config: " + edit.saved.error().chain().front()})};
  node_admin_log().info("cluster config updated and saved");
  return {ServerMessage::make(
      server_message::ClusterActionAck{.action = "update_cluster_config", .ok = true, .message = "Settings saved."})};
}

}  // namespace wendro::daemon::node_admin
