// `rename_node` (declared in daemon/cluster_formation/roster/requests.hpp): this node's name, or a peer asked to take one.
#include "daemon/cluster_formation/roster/requests.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_formation/config_change.hpp"
#include "daemon/cluster_formation/roster/rules.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;

namespace {

// Uses the same log name as the removal, rotation and restart code, so their lines appear under
// one source.
const Log& roster_log() {
  static const Log log("wendro_daemon::server::cluster_handlers");
  return log;
}

std::vector<ServerMessage> ack(std::string action, bool ok, std::string message) {
  return {ServerMessage::make(server_message::ClusterActionAck{std::move(action), ok, std::move(message)})};
}

std::vector<ServerMessage> error_reply(std::string message) {
  return {ServerMessage::make(server_message::Error{std::move(message)})};
}

}  // namespace

// Takes one of three paths. With no cluster node running, the name is written straight to the
// configuration; with one running, its own id renames it in place, and another id sends that peer
// a request. All three use the normalized name, while the reply text is made from the name as
// requested.
asio::awaitable<std::vector<ServerMessage>> rename_node(const FormationServices& services, client_message::RenameNode request) {
  roster_log().info("rename_node: received request", {kv("node_id", request.node_id.to_string()), kv("new_name", request.name)});
  const auto name = normalize_display_name(request.name);
  auto node = services.running_node();
  if (!node) {
    // Outside a cluster only the nil id stands for this node; a real id could only mean a peer,
    // and there is none to ask.
    if (!request.node_id.is_nil()) co_return error_reply("cluster mode not enabled");
    auto changed = change_config(services, {"user", "node name"}, [&](config::DaemonConfig& config) -> Result<void> {
      // The normalized name may be none, which clears the stored display name.
      config.display_name = name;
      return {};
    });
    if (!changed) co_return error_reply(changed.error().message());
    if (!changed->saved) co_return error_reply("failed to save config: " + changed->saved.error().to_string());
    co_return ack("rename_node", true, rename_message(request.name));
  }
  if (request.node_id != node->node_id()) {
    // The peer is asked to rename itself, and nothing is changed in this node's configuration
    // here. The successful reply rests on the result of send_critical alone; when that fails, its
    // error is the answer.
    PeerMessage rename = PeerMessage::make(peer_message::PeerRenameNode{name});
    auto sent = co_await node->transport().send_critical(request.node_id, std::move(rename));
    if (!sent) co_return error_reply(sent.error().to_string());
  } else {
    co_await cluster::rename_self(node, name);
  }
  // Reached by the peer path and the local path alike; a name that normalized to none is logged as
  // an empty string.
  roster_log().info("rename_node: node renamed successfully",
                    {kv("node_id", request.node_id.to_string()), kv("new_name", name.value_or(""))});
  co_return ack("rename_node", true, rename_message(request.name));
}

}  // namespace wendro::daemon::cluster_formation
