// The cluster status snapshot as one node assembles it.
#include "tests/cluster/node/node_fixture.hpp"

namespace wendro::cluster::testing {
namespace {

// Takes one node's cluster snapshot at three moments: alone, linked to a peer, and after that peer
// has stopped. It shows which fields come from the live link and which stay with the node's own
// records.
TEST(ClusterNodeInfo, AloneThenLinkedThenDeparted) {
  log::Capture capture;
  NodeCluster c;
  auto& a = c.add(1);
  auto alone = a.node->cluster_info();
  EXPECT_EQ(alone.node_id, a.id);
  EXPECT_TRUE(alone.peers.empty());
  ASSERT_TRUE(alone.identity);
  EXPECT_EQ(alone.identity->size(), 64u);
  EXPECT_TRUE(alone.version);
  EXPECT_FALSE(alone.update_in_progress);
  EXPECT_FALSE(alone.metrics);
  EXPECT_FALSE(alone.trust_zones);

  auto& b = c.add(2);
  c.link(a, b);
  // Set on A's node, so it shows in A's snapshot without B announcing anything.
  a.node->set_update_in_progress(b.id, true);
  ASSERT_TRUE(eventually([&] { return a.transport().last_inbound(b.id).has_value(); }));  // B was heard
  auto linked = a.node->cluster_info();
  ASSERT_EQ(linked.peers.size(), 1u);
  const auto& p = linked.peers[0];
  EXPECT_EQ(p.id, b.id);
  EXPECT_EQ(p.role, NodeRole::Leader);
  EXPECT_TRUE(p.connected);
  EXPECT_TRUE(p.last_heartbeat);
  EXPECT_EQ(p.address, p.peer_address);  // no advertise address announced: the link's address
  EXPECT_EQ(times_logged(capture, "peer has no advertise_address"), 1u);
  EXPECT_EQ(p.admitted_by, a.id);  // the record A signed for B
  EXPECT_TRUE(p.update_in_progress);
  EXPECT_EQ(p.identity, identity::public_key_hex(b.key));
  EXPECT_FALSE(p.identity_conflict);

  b.node->stop();
  // A notices the loss some time after B stops; a snapshot taken earlier could still show the
  // link.
  ASSERT_TRUE(eventually([&] { return !a.transport().has_link(b.id); }));
  auto departed = a.node->cluster_info();
  // The peer stays listed after its link is gone; it loses the connected flag and heartbeat but
  // keeps its identity.
  ASSERT_EQ(departed.peers.size(), 1u);
  EXPECT_FALSE(departed.peers[0].connected);
  EXPECT_FALSE(departed.peers[0].last_heartbeat);
  EXPECT_EQ(departed.peers[0].identity, identity::public_key_hex(b.key));  // the pinned key
}

}  // namespace
}  // namespace wendro::cluster::testing
