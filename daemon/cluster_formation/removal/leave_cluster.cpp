/*
 * Takes this node out of its cluster and answers with one acknowledgement. The peers are told
 * first, over links that still exist, then each linked peer is forgotten here, and after that the
 * configuration is changed and the audit entry written. No token is rotated on this path.
 */
#include "daemon/cluster_formation/removal/node_removal.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_formation/config_change.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/server_message.hpp"

// Leaving, apart from removing a peer: each is one long coroutine.
namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

const Log& leave_log() {
  static const Log log("wendro_daemon::server::cluster_handlers");
  return log;
}

}  // namespace

asio::awaitable<std::vector<ServerMessage>> leave_cluster(const FormationServices& services,
                                                          std::shared_ptr<cluster::ClusterNode> node) {
  // The message carries this node's own id, the one the peers are to forget. It has to go out
  // before the loop below drops the links it travels on.
  PeerMessage forget = PeerMessage::make(pm::PeerForgetNode{node->node_id(), {}});
  co_await node->transport().broadcast_to_peers(std::move(forget));
  for (const auto& peer : node->transport().linked_peers()) node->transport().forget_peer(peer);
  auto changed = change_config(services, {"user", "leave cluster"}, [](config::DaemonConfig& config) -> Result<void> {
    if (config.cluster) config.cluster->peers.clear();
    return {};
  });
  if (changed && !changed->saved)
    leave_log().warn("failed to save config after self-removal from cluster", {kv("error", changed->saved.error().to_string())});
  const std::string detail = node->node_id().to_string();
  services.audit_log.write("cluster_node_removed", std::nullopt, detail);
  // The action is named "remove_node" because a client gets here by asking to remove the node's
  // own id.
  co_return std::vector<ServerMessage>{
      ServerMessage::make(server_message::ClusterActionAck{"remove_node", true, "Left cluster - all peers disconnected"})};
}

}  // namespace wendro::daemon::cluster_formation
