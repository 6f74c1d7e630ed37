// The transport's events as the node takes them: each one queued for the node event loop.
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;

PeerTransportEvents ClusterNode::transport_events() {
  // Weak: the transport's events must not keep the node (which owns the transport) alive.
  std::weak_ptr<ClusterNode> weak = weak_from_this();
  PeerTransportEvents e;
  e.inbound = [weak](Uuid peer, PeerMessage message, std::function<void()> still_full) -> asio::awaitable<bool> {
    auto node = weak.lock();
    if (!node) co_return false;
    co_return co_await node->queues_.push_message(peer, std::move(message), std::move(still_full), kInboundWait);
  };
  e.connected = [weak](const Uuid& peer) {
    if (auto node = weak.lock()) node->queues_.push(LinkUp{peer});
  };
  e.disconnected = [weak](const Uuid& peer) {
    if (auto node = weak.lock()) node->queues_.push(LinkDown{peer});
  };
  e.pinned = [weak](const PinNotice& n) {
    if (auto node = weak.lock()) node->queues_.push(IdentityPinned{n.node_id, n.identity, n.updated_at});
  };
  e.conflict = [weak](const IdentityConflictNotice& n) {
    if (auto node = weak.lock()) node->queues_.push(IdentityRefused{n.node_id, n.pinned, n.presented});
  };
  e.all_peers_refused = [weak] {
    if (auto node = weak.lock()) node->queues_.push(MembershipRefused{});
  };
  return e;
}

}  // namespace wendro::cluster
