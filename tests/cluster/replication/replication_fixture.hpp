#pragma once
// Nodes that replicate: each link-test node gets a cluster state and a replicator, fed with
// the node's messages and link-ups as the node loop will feed them.

#include <boost/asio/use_future.hpp>

#include "cluster/replication/replicator.hpp"
#include "cluster/state/cluster_state.hpp"
#include "protocol/peer_message/changes.hpp"
#include "tests/cluster/peer_link/link_fixture.hpp"

namespace wendro::cluster::testing {

struct ReplNode {
  Node* node = nullptr;
  std::shared_ptr<ClusterState> state;
  std::shared_ptr<Replicator> replicator;

  // How many messages of `kind` this node received.
  std::size_t received(PeerMessageKind kind) const {
    std::lock_guard lock(node->seen->mutex);
    return std::count_if(node->seen->messages.begin(), node->seen->messages.end(),
                         [&](const auto& m) { return m.second.kind == kind; });
  }
  std::size_t received_from(const Uuid& peer, PeerMessageKind kind) const {
    std::lock_guard lock(node->seen->mutex);
    return std::count_if(node->seen->messages.begin(), node->seen->messages.end(),
                         [&](const auto& m) { return m.first == peer && m.second.kind == kind; });
  }
  std::size_t teams() const { return state->records().of(RecordClass::Teams).size(); }
};

class ReplCluster {
 public:
  ReplNode& add(int n) {
    Node& node = cluster.add(node_uuid(n));
    auto state = std::make_shared<ClusterState>(node.id);
    auto replicator = Replicator::create(state, node.transport);
    // Weak: the transport's events own these hooks, and the replicator owns the transport.
    std::weak_ptr<Replicator> weak = replicator;
    node.seen->hook = [weak](const Uuid& peer, const PeerMessage& m) {
      if (auto r = weak.lock()) r->handle_peer_message(peer, m);
    };
    node.seen->on_connected = [weak](const Uuid& peer) {
      if (auto r = weak.lock()) r->on_link_up(peer);
    };
    nodes_.push_back(std::make_unique<ReplNode>(ReplNode{&node, state, replicator}));
    return *nodes_.back();
  }

  // Admits both ways, dials and waits until both ends hold the link.
  void link(ReplNode& a, ReplNode& b) {
    Cluster::admit(*a.node, *b.node);
    ASSERT_TRUE(cluster.dial(*a.node, *b.node));
    ASSERT_TRUE(eventually([&] { return b.node->transport->has_link(a.node->id) && a.node->transport->has_link(b.node->id); }));
  }

  void write(ReplNode& n, PeerMessage m) { cluster.run(n.replicator->apply_local_mutation(std::move(m))); }

  Cluster cluster;

 private:
  std::vector<std::unique_ptr<ReplNode>> nodes_;
};

inline Uuid record_id(int n) { return *Uuid::parse(fmt::format("cccccccc-0000-4000-8000-{:012}", n)); }

inline PeerMessage team(int n, std::string name = "team") {
  Team t;
  t.id = record_id(n);
  t.name = std::move(name);
  t.updated_at = Timestamp::now();
  return PeerMessage::make(peer_message::TeamUpserted{t});
}

}  // namespace wendro::cluster::testing
