#pragma once
// The cluster node as the session manager sees it: the owner and generation the replicated
// state records for a session, and local session changes applied there and sent to every
// peer, in the order the session layer made them.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "cluster/node/cluster_node.hpp"
#include "daemon/session/remote_session_io.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::cluster_bridge {

class NodeSessionCluster : public session::SessionCluster, public session::RemoteSessionIo {
 public:
  explicit NodeSessionCluster(std::shared_ptr<cluster::ClusterNode> node);
  Uuid local_node_id() const override;
  std::optional<Known> session_record(const Uuid& session_id) const override;
  // Never blocks: the change is applied and sent by a task on the node's strand, one change
  // after the other.
  void gossip(session::SessionMutation mutation) override;
  boost::asio::awaitable<Result<std::shared_ptr<session::RemoteOutputStream>>> subscribe_output(
      Uuid session_id, Uuid owner, std::optional<std::uint64_t> from_seq) override;
  boost::asio::awaitable<Result<void>> send_pty_input(Uuid owner, Uuid session_id, std::string data,
                                                      std::string connection_id) override;

 private:
  std::shared_ptr<cluster::ClusterNode> node_;
  boost::asio::any_io_executor strand_;  // a strand over the transport's executor
};

// The peer message a session change travels as.
PeerMessage session_change_message(session::SessionMutation mutation);

// A local change of a replicated record: applied to the state and sent to every peer, by a task
// of its own (the caller never waits).
void gossip(const std::shared_ptr<cluster::ClusterNode>& node, PeerMessage change);

// Gives the session manager the node: from then on its session changes reach the cluster.
void attach_cluster(SessionManager& sessions, std::shared_ptr<cluster::ClusterNode> node);

}  // namespace wendro::daemon::cluster_bridge
