// This node's own settings as the cluster sees them: its command list, set from any node, and
// its sessions' removal from the replicated state.
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "protocol/peer_message/replication_sessions.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace pm = peer_message;

asio::awaitable<Result<void>> set_node_commands(std::shared_ptr<ClusterNode> node, Uuid target,
                                                std::vector<NodeCommand> commands) {
  if (target != node->node_id()) {
    // The target applies it when the message arrives; nothing changes here.
    PeerMessage update = PeerMessage::make(pm::PeerUpdateNodeCommands{std::move(commands)});
    co_return co_await node->transport().send_critical(target, std::move(update));
  }
  node->transport().set_own_node_commands(commands);
  // The bridge saves the list; the event carries it as the announcement peers get.
  NodeEvent event{.kind = NodeEventKind::OwnCommandsChanged, .message = PeerMessage::make(pm::PeerNodeCommandsAnnounce{commands})};
  co_await node->raise(std::move(event));
  PeerMessage announce = PeerMessage::make(pm::PeerNodeCommandsAnnounce{std::move(commands)});
  co_await node->transport().broadcast_to_peers(std::move(announce));
  co_return Result<void>{};
}

asio::awaitable<Result<void>> set_node_defaults(std::shared_ptr<ClusterNode> node, Uuid target,
                                                peer_message::PeerUpdateNodeDefaults defaults) {
  if (target != node->node_id()) {
    // Sent exactly as received: the target keeps what the request leaves out.
    PeerMessage update = PeerMessage::make(std::move(defaults));
    co_return co_await node->transport().send_critical(target, std::move(update));
  }
  // The bridge applies the fields sent, saves them and announces the resulting defaults.
  NodeEvent event{.kind = NodeEventKind::OwnNodeDefaultsChanged, .message = PeerMessage::make(std::move(defaults))};
  co_await node->raise(std::move(event));
  co_return Result<void>{};
}

asio::awaitable<void> ClusterNode::remove_session(Uuid session_id, std::uint64_t generation) {
  state_->remove_session(session_id, generation);
  // Told after the lock is released; a session unknown here is still announced as removed.
  PeerMessage removed = PeerMessage::make(pm::SessionRemoved{session_id});
  co_await transport_->broadcast_to_peers(std::move(removed));
}

}  // namespace wendro::cluster
