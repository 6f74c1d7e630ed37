// The resync acknowledgements of a push (matched by peer and mark, withdrawn on demand), the
// digest send, and the checks a replicated change passes before it is merged: agent scopes,
// the self-owned ghost, and the gossip of an agent change that has no home node.

#include <gtest/gtest.h>

#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/replication_sessions.hpp"
#include "tests/cluster/replication/replication_fixture.hpp"
#include "util/log/capture.hpp"

namespace wendro::cluster::testing {
namespace {

namespace pm = peer_message;
using K = PeerMessageKind;
using namespace std::chrono_literals;

bool logged(const log::Capture& capture, std::initializer_list<std::string_view> parts) {
  for (const auto& line : capture.messages()) {
    bool all = true;
    for (auto p : parts) all = all && line.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

TEST(ClusterResync, OnlyThePeerABatchWentToAcknowledgesItAndAWithdrawnWaitEndsAtOnce) {
  log::Capture capture;
  ReplCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  // B takes the records but never answers a batch mark.
  std::weak_ptr<Replicator> weak = b.replicator;
  b.node->seen->hook = [weak](const Uuid& peer, const PeerMessage& m) {
    if (m.kind == K::StateSyncMark) return;
    if (auto r = weak.lock()) r->handle_peer_message(peer, m);
  };
  for (int i = 0; i < 40; ++i) c.write(a, team(i));
  c.link(a, b);
  ASSERT_TRUE(eventually([&] { return b.received(K::StateSyncMark) == 1; }));
  std::uint64_t mark = 0;
  {
    std::lock_guard lock(b.node->seen->mutex);
    for (const auto& [peer, m] : b.node->seen->messages)
      if (const auto* s = m.get<pm::StateSyncMark>()) mark = s->mark;
  }
  ASSERT_NE(mark, 0u);
  // The same mark acknowledged by another node completes nothing.
  EXPECT_TRUE(a.replicator->handle_peer_message(node_uuid(7), PeerMessage::make(pm::StateSyncAck{mark})));
  // A batch sent for the wrong acknowledgement would go out unannounced: it is given real time.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(logged(capture, {"anti-entropy: sent the records the peer lacked"}));
  EXPECT_EQ(b.teams(), 32u);  // the next batch waits for the acknowledgement
  a.replicator->forget_resync_ack(node_uuid(7), mark);  // no such entry: nothing changes
  // Likewise a stop for an entry that does not exist.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(logged(capture, {"anti-entropy: stopped sending records"}));
  a.replicator->forget_resync_ack(b.node->id, mark);
  ASSERT_TRUE(eventually([&] {
    return logged(capture, {"anti-entropy: stopped sending records", "sent=32", "total=40",
                            fmt::format("peer {} did not acknowledge a resync batch", b.node->id.to_string())});
  }, 5s));
  // A late acknowledgement finds nothing.
  EXPECT_TRUE(a.replicator->handle_peer_message(b.node->id, PeerMessage::make(pm::StateSyncAck{mark})));
}

TEST(ClusterResync, ADigestForAnUnlinkedPeerIsLoggedOnce) {
  log::Capture capture;
  ReplCluster c;
  auto& a = c.add(1);
  c.cluster.run(a.replicator->send_state_digest(node_uuid(9), StateDigest{}));
  EXPECT_TRUE(logged(capture, {"anti-entropy: could not send digest", fmt::format("peer not connected: {}", node_uuid(9).to_string())}));
}

TEST(ClusterApply, ASessionClaimingThisNodeThatDoesNotLiveHereBecomesATombstone) {
  log::Capture capture;
  ReplCluster c;
  auto& a = c.add(1);
  std::set<Uuid> live{record_id(2)};
  a.state->set_live_owned([&](const Uuid& id) { return live.contains(id); });
  int replicated = 0;
  a.replicator->set_on_replicated([&](const Uuid&, const PeerMessage&) { ++replicated; });
  SessionSnapshot ghost;
  ghost.info.id = record_id(1);
  ghost.node_id = a.node->id;
  ghost.generation = 9;
  EXPECT_TRUE(a.replicator->apply_replicated_change(node_uuid(2), PeerMessage::make(pm::SessionUpserted{ghost})));
  auto r = a.state->records();
  EXPECT_FALSE(r.sessions.contains(record_id(1).to_string()));
  EXPECT_EQ(r.removed_session_generations.at(record_id(1).to_string()), 9u);
  EXPECT_TRUE(logged(capture, {"rejecting peer session upsert: self-owned ghost", record_id(1).to_string()}));
  SessionSnapshot alive = ghost;
  alive.info.id = record_id(2);
  EXPECT_TRUE(a.replicator->apply_replicated_change(node_uuid(2), PeerMessage::make(pm::SessionUpserted{alive})));
  EXPECT_TRUE(a.state->records().sessions.contains(record_id(2).to_string()));
  EXPECT_EQ(replicated, 2);  // the bridge hears of both
}

TEST(ClusterApply, AnAgentHeldForAVaultIsNotChangedByANodeLeftOutOfIt) {
  log::Capture capture;
  ReplCluster c;
  auto& a = c.add(1);
  const Uuid b = node_uuid(2), outsider = node_uuid(3);
  a.state->set_restricted_scopes({{a.node->id, b}});
  AgentRecord agent;
  agent.id = record_id(1);
  agent.runtime_node_id = a.node->id;
  a.state->apply_mutation(PeerMessage::make(pm::AgentUpserted{agent}));
  AgentRecord moved = agent;
  moved.runtime_node_id = outsider;  // its own node: only the held copy's node refuses it
  moved.runtime_updated_at = Timestamp(10, 0);
  EXPECT_FALSE(a.replicator->apply_replicated_change(outsider, PeerMessage::make(pm::AgentUpserted{moved})));
  EXPECT_TRUE(logged(capture, {"refusing an agent change from a node left out of a vault the agent's node keeps"}));
  EXPECT_EQ(a.state->get_agent(record_id(1))->runtime_node_id, a.node->id);
  EXPECT_FALSE(a.replicator->apply_replicated_change(outsider, PeerMessage::make(pm::AgentRead{record_id(1), Timestamp(5, 0)})));
  EXPECT_TRUE(a.replicator->apply_replicated_change(b, PeerMessage::make(pm::AgentRead{record_id(1), Timestamp(5, 0)})));
}

TEST(ClusterApply, AnAgentChangeWithoutAHomeReachesOnlyPeersInEveryScope) {
  ReplCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  auto& d = c.add(3);
  c.link(a, b);
  c.link(a, d);
  a.state->set_restricted_scopes({{a.node->id, b.node->id}});
  c.write(a, PeerMessage::make(pm::AgentRead{record_id(5), Timestamp(5, 0)}));  // not held here: no home
  ASSERT_TRUE(eventually([&] { return b.received(K::AgentRead) == 1; }));
  // A copy relayed where it may not go would cross the real link unannounced: it is given real time.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(d.received(K::AgentRead), 0u);
}

}  // namespace
}  // namespace wendro::cluster::testing
