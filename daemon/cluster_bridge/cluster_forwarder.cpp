/*
 * Connects request dispatch to the cluster: the lookups for a session's or project's owner, the
 * linked peers and this node's id read the cluster node, and a request for another node leaves
 * through the node's own forward call. Pruning is the one operation here that changes records, in
 * the cluster state and then in the session manager. The node is held by a shared pointer but the
 * manager by a weak one, so the forwarder never keeps the manager alive.
 */
#include "daemon/cluster_bridge/cluster_forwarder.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/session_lookup.hpp"
#include "cluster/state/state_records.hpp"
#include "daemon/cluster_bridge/sessions/mirror.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;

ClusterForwarder::ClusterForwarder(std::shared_ptr<cluster::ClusterNode> node, std::shared_ptr<SessionManager> sessions)
    : node_(std::move(node)), sessions_(sessions) {}

asio::awaitable<Result<std::string>> ClusterForwarder::forward_to_peer(const Uuid& node, std::string request_json,
                                                                       std::chrono::seconds timeout) {
  co_return co_await node_->forward_to_peer(node, std::move(request_json), timeout);
}

std::optional<Uuid> ClusterForwarder::local_node() const { return node_->node_id(); }

server::SessionOwner ClusterForwarder::session_owner(const Uuid& session_id) const {
  auto found = node_->session_owner(session_id);
  return {found.known, found.owner};
}

std::vector<Uuid> ClusterForwarder::linked_peers() const { return node_->transport().linked_peers(); }

void ClusterForwarder::prune_session(const Uuid& session_id) {
  std::uint64_t generation = 0;
  // The generation is copied out during the read and used after it has ended. With no record it
  // stays 0, and the removal is still called.
  node_->state().read([&](const cluster::StateRecords& records) {
    if (auto it = records.sessions.find(session_id.to_string()); it != records.sessions.end())
      generation = it->second.generation;
  });
  node_->state().remove_session(session_id, generation);
  if (auto sessions = sessions_.lock()) remove_replicated_session(*sessions, session_id);
}

::wendro::Clock& ClusterForwarder::clock() { return node_->clock(); }

server::SessionOwner ClusterForwarder::project_owner(const Uuid& project_id) const {
  auto project = node_->state().get_project(project_id);
  // An unknown project gives the default owner value; a known one carries the node id of its
  // record.
  if (!project) return {};
  return {.known = true, .owner = project->node_id};
}

}  // namespace wendro::daemon::cluster_bridge
