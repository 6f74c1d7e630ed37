/*
 * Serves the removal of a node, handing over to leave_cluster when the id is this node's own. For
 * a peer, the roster change comes first and yields the label and addresses that the later records
 * and messages use. Then its sessions and projects are dropped, the other peers and the peer
 * itself are notified, its link is forgotten, its keys are revoked and the token is rotated. The
 * messages need the links, so they precede the forgetting.
 */
#include "daemon/cluster_formation/removal/node_removal.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/replication/replicator.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/cluster_formation/removal/node_removal_steps.hpp"
#include "daemon/cluster_formation/roster/requests.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/replication_projects.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

const Log& removal_log() {
  static const Log log("wendro_daemon::server::cluster_handlers");
  return log;
}

ServerMessage removal_ack(bool ok, std::string message) {
  return ServerMessage::make(server_message::ClusterActionAck{"remove_node", ok, std::move(message)});
}

}  // namespace

asio::awaitable<std::vector<ServerMessage>> remove_node(const FormationServices& services, client_message::RemoveNode request) {
  auto parsed = Uuid::parse(request.node_id);
  if (!parsed) co_return std::vector<ServerMessage>{removal_ack(false, "invalid node_id format")};
  const Uuid id = *parsed;
  removal_log().info("remove_node: received request", {kv("node_id", id.to_string())});
  auto node = services.running_node();
  if (!node) co_return std::vector<ServerMessage>{ServerMessage::make(server_message::Error{std::string(kNotClustered)})};
  if (id == node->node_id()) co_return co_await leave_cluster(services, node);

  // Runs before the loops because each project record names the peer by removed.label.
  const RemovedPeer removed = forget_peer_in_roster(services, *node, id);

  for (const auto& [session_id, snapshot] : node->state().sessions_snapshot()) {
    if (snapshot.node_id != id) continue;
    removal_log().info("removing session owned by removed peer", {kv("session_id", session_id.to_string()), kv("node_id", id.to_string())});
    co_await node->remove_session(session_id, snapshot.generation);
  }
  std::vector<Uuid> dropped_projects;
  for (const auto& [project_id, project] : node->state().projects_snapshot()) {
    if (project.node_id != id) continue;
    removal_log().info("removing project owned by removed peer",
                       {kv("project_id", project_id.to_string()), kv("node_id", id.to_string())});
    // Recorded from the snapshot before ProjectDeleted is applied; the id is also kept so that the
    // peer's own record can list what went with it.
    record_dropped_project(services, project_id, project, removed.label);
    dropped_projects.push_back(project_id);
    PeerMessage deleted = PeerMessage::make(pm::ProjectDeleted{project_id});
    co_await node->replicator().apply_local_mutation(std::move(deleted));
  }
  record_removed_peer(services, id, removed, dropped_projects);

  PeerMessage forget_everywhere = PeerMessage::make(pm::PeerForgetNode{id, removed.addresses});
  co_await node->transport().broadcast_to_peers(std::move(forget_everywhere));
  // The removed peer gets the reverse message, to forget this node. The result is discarded, so a
  // peer that is offline does not stop its own removal.
  PeerMessage forget_us = PeerMessage::make(pm::PeerForgetNode{node->node_id(), {}});
  (void)co_await node->transport().send_critical(id, std::move(forget_us));

  const std::vector<crypto::Key32> keys = forget_peer_link(*node, id, removed);
  // A peer may be known by more than one key, and each gets its own revocation; with no key found
  // the loop does nothing.
  for (const auto& k : keys) co_await set_member_admission(node, id, k, false);
  const std::string detail = id.to_string();
  services.audit_log.write("cluster_node_removed", std::nullopt, detail);

  // Shows the first 8 characters of the id: 1b4e28ba-2fa1-... reads "Peer 1b4e28ba removed from
  // cluster". This reply is made before the rotation, so a failed rotation appears as an error
  // after a successful acknowledgement.
  std::vector<ServerMessage> replies{removal_ack(true, fmt::format("Peer {} removed from cluster", id.to_string().substr(0, 8)))};
  std::vector<Uuid> exclude{id};
  ServerMessage rotated = co_await rotate_cluster_token(services, std::move(exclude));
  replies.push_back(std::move(rotated));
  co_return replies;
}

}  // namespace wendro::daemon::cluster_formation
