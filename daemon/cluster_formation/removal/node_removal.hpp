#pragma once
// Removing a node from the cluster, and the rotation of the cluster token that follows it. A
// peer's removal is recorded (a removal mark that travels in every later sync), its sessions
// and projects leave the replicated state, every peer and the node itself forget the link, its
// keys are revoked and the token is rotated without it. Removing this node leaves the cluster.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_formation/formation_services.hpp"

// Named only: the files that make or read them include their headers.
namespace wendro {
struct ServerMessage;
}
namespace wendro::client_message {
struct RemoveNode;
}

namespace wendro::daemon::cluster_formation {

// `remove_node` of this node itself: every peer told to forget it, every link forgotten, the
// roster emptied and saved.
boost::asio::awaitable<std::vector<ServerMessage>> leave_cluster(const FormationServices& services,
                                                                 std::shared_ptr<cluster::ClusterNode> node);

boost::asio::awaitable<std::vector<ServerMessage>> remove_node(const FormationServices& services,
                                                               client_message::RemoveNode request);

// A new cluster token handed to every linked roster node; the excluded nodes are dropped from
// the roster and their pinned keys revoked. One `cluster_token_rotated` (or `error`).
boost::asio::awaitable<ServerMessage> rotate_cluster_token(const FormationServices& services, std::vector<Uuid> exclude);

}  // namespace wendro::daemon::cluster_formation
