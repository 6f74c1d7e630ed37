// The broadcast fan-out between two in-process nodes: an event on a daemon channel reaches the
// linked peer as its peer message, a peer this node may not control hears nothing, and the
// task ends when a channel closes.

#include "cluster/state/cluster_state.hpp"
#include "daemon/cluster_bridge/broadcast_fanout.hpp"
#include "protocol/peer_message/changes.hpp"
#include "tests/cluster/node/node_fixture.hpp"

namespace wendro::daemon::cluster_bridge {
namespace {

namespace pm = peer_message;
using cluster::NodeEventKind;
using cluster::testing::eventually;
using cluster::testing::NodeCluster;
using namespace std::chrono_literals;

TEST(BroadcastFanout, EventsReachThePeersThisNodeMayControl) {
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  auto& d = c.add(3);
  c.link(a, b);
  c.link(a, d);
  Broadcast<Uuid> removals("task_removals", 16);
  Broadcast<Uuid> quiet("quiet", 16);
  std::vector<FanoutSource> sources;
  sources.push_back(fanout_source<Uuid>(removals, [](const Uuid& id) { return PeerMessage::make(pm::PeerTaskRemoved{id}); }));
  sources.push_back(fanout_source<Uuid>(quiet, [](const Uuid& id) { return PeerMessage::make(pm::PeerTaskRemoved{id}); }));
  auto fanout = c.start(cluster_broadcast_fanout(a.node, a.id, std::move(sources)));

  const Uuid first = Uuid::v4(), second = Uuid::v4();
  removals.send(first);
  for (auto* peer : {&b, &d}) {
    ASSERT_TRUE(eventually([&] { return peer->bridge->count(NodeEventKind::PeerTaskRemoved) == 1; }));
    EXPECT_EQ(peer->bridge->last(NodeEventKind::PeerTaskRemoved)->get<pm::PeerTaskRemoved>()->task_id, first);
  }

  // Controllers that name only d: b is not offered the next event (both were decided together).
  a.node->state().set_controllers(std::set<Uuid>{d.id});
  EXPECT_FALSE(peer_takes_broadcasts(a.node->state(), a.id, b.id));
  removals.send(second);
  ASSERT_TRUE(eventually([&] { return d.bridge->count(NodeEventKind::PeerTaskRemoved) == 2; }));
  // Back to no controllers: the next event reaches b, which never got the one before (the
  // link keeps the order, so it would have come first).
  a.node->state().set_controllers(std::nullopt);
  const Uuid third = Uuid::v4();
  removals.send(third);
  ASSERT_TRUE(eventually([&] { return b.bridge->last(NodeEventKind::PeerTaskRemoved)->get<pm::PeerTaskRemoved>()->task_id == third; }));
  EXPECT_EQ(b.bridge->count(NodeEventKind::PeerTaskRemoved), 2u);

  // The owner of one channel is gone: the task ends.
  quiet.close();
  EXPECT_EQ(fanout.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace wendro::daemon::cluster_bridge
