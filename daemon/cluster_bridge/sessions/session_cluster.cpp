#include "daemon/cluster_bridge/sessions/session_cluster.hpp"

#include <algorithm>

#include "cluster/link/peer_transport.hpp"
#include "cluster/replication/replicator.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/state_records.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "protocol/peer_message/replication_sessions.hpp"
#include "util/async/strand_executor.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;

NodeSessionCluster::NodeSessionCluster(std::shared_ptr<cluster::ClusterNode> node)
    : node_(std::move(node)), strand_(async::make_strand_executor(node_->transport().executor())) {}

Uuid NodeSessionCluster::local_node_id() const { return node_->node_id(); }

std::optional<session::SessionCluster::Known> NodeSessionCluster::session_record(const Uuid& session_id) const {
  std::optional<Known> known;
  node_->state().read([&](const cluster::StateRecords& records) {
    auto it = records.sessions.find(session_id.to_string());
    if (it != records.sessions.end()) known = Known{it->second.node_id, it->second.generation};
  });
  return known;
}

PeerMessage session_change_message(session::SessionMutation mutation) {
  if (mutation.kind == session::SessionMutation::Kind::Removed)
    return PeerMessage::make(pm::SessionRemoved{mutation.session_id});
  return PeerMessage::make(pm::SessionUpserted{std::move(mutation.session)});
}

void NodeSessionCluster::gossip(session::SessionMutation mutation) {
  // A strand runs the tasks in the order they were posted, and each applies its change to the
  // state before it first waits: the state sees the session layer's order.
  if (mutation.kind == session::SessionMutation::Kind::Removed && mutation.session.generation != 0) {
    // A removal stamped with a generation (the snapshot's, which a removal otherwise leaves
    // empty) marks the session with that one or the record's, whichever is higher.
    spawn_logged(strand_, "session removal gossip",
                 [node = node_, id = mutation.session_id, generation = mutation.session.generation]() -> asio::awaitable<void> {
                   std::uint64_t mark = generation;
                   node->state().read([&](const cluster::StateRecords& records) {
                     if (auto it = records.sessions.find(id.to_string()); it != records.sessions.end())
                       mark = std::max(mark, it->second.generation);
                   });
                   co_await node->remove_session(id, mark);
                 });
    return;
  }
  spawn_logged(strand_, "session change gossip",
               [node = node_, message = session_change_message(std::move(mutation))]() mutable -> asio::awaitable<void> {
                 co_await node->replicator().apply_local_mutation(std::move(message));
               });
}

void gossip(const std::shared_ptr<cluster::ClusterNode>& node, PeerMessage change) {
  spawn_logged(node->transport().executor(), "replicated change gossip",
               [node, message = std::move(change)]() mutable -> asio::awaitable<void> {
                 co_await node->replicator().apply_local_mutation(std::move(message));
               });
}

void attach_cluster(SessionManager& sessions, std::shared_ptr<cluster::ClusterNode> node) {
  sessions.set_cluster(std::make_shared<NodeSessionCluster>(std::move(node)));
}

}  // namespace wendro::daemon::cluster_bridge
