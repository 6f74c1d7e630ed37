// The node loop over real links: the control gate, link events, acknowledgements, syncs and
// what the bridge is handed.
#include "cluster/link/membership_sync.hpp"
#include "cluster/replication/replicator.hpp"
#include "cluster/state/cluster_state.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/peer_message/node_control.hpp"
#include "protocol/peer_message/replication_sessions.hpp"
#include "protocol/peer_message/changes.hpp"
#include "protocol/team/team.hpp"
#include "tests/cluster/node/node_fixture.hpp"

namespace wendro::cluster::testing {
namespace {

namespace pm = peer_message;
using namespace std::chrono_literals;
using E = NodeEventKind;

constexpr std::string_view kRefusal = "this node does not accept control from the requesting node";

Uuid session_uuid(int n) { return *Uuid::parse(fmt::format("dddddddd-0000-4000-8000-{:012}", n)); }

void record_session(TestNode& n, const Uuid& session, const Uuid& owner) {
  SessionSnapshot s;
  s.info.id = session;
  s.generation = 1;
  s.node_id = owner;
  n.node->state().apply_mutation(PeerMessage::make(pm::SessionUpserted{s}));
}

// Three nodes: A accepts control from B only; C is linked to A but may not control it.
struct GateFixture {
  NodeCluster c;
  TestNode& a = c.add(1);
  TestNode& b = c.add(2);
  TestNode& d = c.add(3);
  GateFixture() {
    a.node->state().set_controllers(std::set<Uuid>{b.id});
    c.link(a, b);
    c.link(d, a);
  }
  void send(TestNode& from, PeerMessage m) { ASSERT_TRUE(c.run(from.transport().send_to_peer(a.id, std::move(m)))); }
};

TEST(ClusterNodeGate, ARefusedRestartIsAnsweredAndRaisesNothing) {
  log::Capture capture;
  GateFixture f;
  auto slot = f.d.node->pending_acks().expect(AckKind::RestartNode, f.a.id);
  f.send(f.d, PeerMessage::of(PeerMessageKind::RestartNode));
  auto ack = f.c.run(slot->wait(Clock::real(), std::chrono::steady_clock::now() + 10s));
  ASSERT_EQ(ack.end, ReplyEnd::Answered);
  EXPECT_FALSE(ack.value->ok);
  EXPECT_EQ(ack.value->message, kRefusal);
  EXPECT_TRUE(logged(capture, {"refusing a peer request from a node that may not control this node", "restart_node"}));
  EXPECT_TRUE(logged(capture, {"received RestartNodeAck from peer", "ok=false"}));
  EXPECT_EQ(f.a.bridge->count(E::RestartNode), 0u);

  // The controller's restart becomes one event carrying it.
  f.send(f.b, PeerMessage::of(PeerMessageKind::RestartNode));
  ASSERT_TRUE(eventually([&] { return f.a.bridge->count(E::RestartNode) == 1; }));
  EXPECT_EQ(f.a.bridge->last(E::RestartNode)->peer, f.b.id);
  EXPECT_TRUE(logged(capture, {"received RestartNode - forwarding to daemon", "driver="}));
}

TEST(ClusterNodeGate, RefusalAnswersNameTheRequest) {
  GateFixture f;
  // A refused token rotation is answered with the stamp it carried; an ack of another stamp
  // leaves the waiting request alone.
  auto other = f.d.node->pending_acks().expect(AckKind::RotateClusterToken, f.a.id, 41);
  f.send(f.d, PeerMessage::make(pm::RotateClusterToken{"secret-token", 42}));
  // The refusal's answer crosses a real link and the ack table says nothing when it is not matched: real time
  // passes for a wrong match.
  std::this_thread::sleep_for(200ms);
  auto early = f.c.run(other->wait(Clock::real(), std::chrono::steady_clock::now()));
  EXPECT_EQ(early.end, ReplyEnd::TimedOut);
  auto matching = f.d.node->pending_acks().expect(AckKind::RotateClusterToken, f.a.id, 43);
  f.send(f.d, PeerMessage::make(pm::RotateClusterToken{"secret-token", 43}));
  auto ack = f.c.run(matching->wait(Clock::real(), std::chrono::steady_clock::now() + 10s));
  ASSERT_EQ(ack.end, ReplyEnd::Answered);
  EXPECT_EQ(ack.value->message, kRefusal);

  // A refused subscription is answered with session_not_found naming the session.
  const Uuid session = session_uuid(1);
  f.send(f.d, PeerMessage::make(pm::SubscribeOutput{Uuid::v4(), session, std::nullopt}));
  ASSERT_TRUE(eventually([&] { return f.d.bridge->count(E::SessionNotFound) == 1; }));
  auto nf = f.d.bridge->last(E::SessionNotFound);
  EXPECT_EQ(nf->get<pm::SessionNotFound>()->session_id, session);
  EXPECT_EQ(nf->peer, f.a.id);
  EXPECT_EQ(f.a.bridge->count(E::SubscribeOutput), 0u);
}

TEST(ClusterNodeGate, SessionChangesPassOnlyFromTheRecordedOwner) {
  log::Capture capture;
  GateFixture f;
  const Uuid owned = session_uuid(1);
  record_session(f.a, owned, f.d.id);
  auto claim = [](const Uuid& s) { return PeerMessage::make(pm::PeerSessionClaimed{s, std::string("x"), std::nullopt, std::nullopt}); };
  f.send(f.d, claim(owned));
  ASSERT_TRUE(eventually([&] { return f.a.bridge->count(E::PeerSessionClaimed) == 1; }));
  EXPECT_FALSE(f.a.bridge->last(E::PeerSessionClaimed)->peer);  // the claim event carries no sender
  // Another session (unknown here) from the same non-controller is dropped with one WARN.
  f.send(f.d, PeerMessage::make(pm::PeerSessionResized{session_uuid(2), 80, 24}));
  ASSERT_TRUE(eventually([&] { return logged(capture, {"refusing a session change", session_uuid(2).to_string()}); }));
  EXPECT_EQ(f.a.bridge->count(E::PeerSessionResized), 0u);
}

TEST(ClusterNodeGate, ConfigSyncsFromANonControllerAreDroppedSilently) {
  GateFixture f;
  f.send(f.d, PeerMessage::make(pm::SyncVaults{}));
  f.send(f.b, PeerMessage::make(pm::SyncVaults{}));
  f.send(f.b, PeerMessage::make(pm::SyncOpenRouterConfig{}));
  ASSERT_TRUE(eventually([&] { return f.a.bridge->count(E::SyncOpenRouterConfig) == 1; }));
  EXPECT_EQ(f.a.bridge->count(E::SyncVaults), 1u);
  EXPECT_EQ(f.a.bridge->last(E::SyncVaults)->peer, f.b.id);  // vault syncs carry the sender
  EXPECT_FALSE(f.a.bridge->last(E::SyncOpenRouterConfig)->peer);
}

TEST(ClusterNodeLoop, ALinkLossFailsPendingAcknowledgementsInTableOrder) {
  log::Capture capture;
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  ASSERT_TRUE(eventually([&] { return a.bridge->count(E::PeerConnected) == 1; }));
  auto restart = a.node->pending_acks().expect(AckKind::RestartNode, b.id);
  auto tls = a.node->pending_acks().expect(AckKind::EnableTls, b.id);
  a.transport().disconnect_for_overload(b.id);
  ASSERT_TRUE(eventually([&] { return a.bridge->count(E::PeerDisconnected) == 1; }));
  EXPECT_EQ(c.run(restart->wait(Clock::real(), std::nullopt)).end, ReplyEnd::Dropped);
  EXPECT_EQ(c.run(tls->wait(Clock::real(), std::nullopt)).end, ReplyEnd::Dropped);
  std::vector<log::Level> levels;
  for (const auto& l : capture.lines())
    if (l.line.find("peer disconnected - failed pending") != std::string::npos) levels.push_back(l.level);
  EXPECT_EQ(levels, (std::vector<log::Level>{log::Level::info, log::Level::warn}));
  EXPECT_FALSE(logged(capture, {"holding pending forwards"}));  // none were pending
}

TEST(ClusterNodeLoop, ALinkUpRaisesConnectedPushesMembershipAndStartsAntiEntropy) {
  log::Capture capture;
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  ASSERT_TRUE(eventually([&] { return a.bridge->count(E::PeerConnected) == 1 && b.bridge->count(E::PeerConnected) == 1; }));
  EXPECT_EQ(a.bridge->last(E::PeerConnected)->peer, b.id);
  // Both ends compared summaries and found nothing to exchange.
  EXPECT_TRUE(eventually([&] { return times_logged(capture, "in sync with peer, nothing to exchange") >= 2; }));
  // The pins made on first contact were handed over.
  EXPECT_TRUE(eventually([&] { return a.bridge->count(E::PeerIdentityPinned) == 1; }));
  EXPECT_EQ(a.bridge->last(E::PeerIdentityPinned)->identity.size(), 64u);
}

TEST(ClusterNodeLoop, ReplicatedChangesReachTheBridgeAndTheStateWithoutIt) {
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  b.node->events().close_receiver();  // B's bridge is gone
  Team t;
  t.id = session_uuid(5);
  t.name = "ops";
  t.updated_at = Timestamp::now();
  c.run(a.node->replicator().apply_local_mutation(PeerMessage::make(pm::TeamUpserted{t})));
  ASSERT_TRUE(eventually([&] { return b.node->state().records().of(RecordClass::Teams).size() == 1; }));
  // The loop goes on: anti-entropy on request still runs with every peer.
  c.run(b.node->trigger_anti_entropy());
  EXPECT_TRUE(eventually([&] { return b.node->queues().queued(1) == 0; }));
}

TEST(ClusterNodeLoop, AMembershipSyncThatChangesNothingIsNotAnnounced) {
  log::Capture capture;
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  // Both pushed their records at link-up; replaying B's records changes nothing on A.
  ASSERT_TRUE(eventually([&] { return a.bridge->count(E::PeerConnected) == 1; }));
  std::this_thread::sleep_for(200ms);  // the link-up syncs have been merged
  const auto announced = a.bridge->count(E::MembershipChanged);
  std::vector<::wendro::MemberRecord> records;
  for (const auto& r : b.transport().member_records()) records.push_back(wire_member_record(r));
  ASSERT_TRUE(c.run(b.transport().send_to_peer(a.id, PeerMessage::make(pm::SyncMembership{records}))));
  // A replay that changed nothing announces nothing: the peer's handling is given real time.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(a.bridge->count(E::MembershipChanged), announced);
}

// As a cluster forms every peer sends its whole set, and most batches change something: the
// batches queued together are merged one by one and announced once, after the last.
TEST(ClusterNodeLoop, MembershipBatchesQueuedTogetherAreAnnouncedOnce) {
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  ASSERT_TRUE(eventually([&] { return a.bridge->count(E::PeerConnected) == 1; }));
  std::this_thread::sleep_for(200ms);  // the link-up syncs have been merged
  const auto announced = a.bridge->count(E::MembershipChanged);
  const auto held = a.transport().member_records().size();
  // Three batches from B, each admitting a node A does not know, queued before A's loop (on the
  // same thread) takes the first.
  std::vector<std::vector<::wendro::MemberRecord>> batches;
  for (int i = 0; i < 3; ++i) {
    const auto key = *identity::generate_identity();
    batches.push_back({wire_member_record(b.transport().record_membership(node_uuid(10 + i), key.public_key(), true))});
  }
  c.spawn([&]() -> boost::asio::awaitable<void> {
     for (auto& batch : batches) {
       // Named before the co_await (the toolchain's temporaries there).
       PeerMessage message = PeerMessage::make(pm::SyncMembership{batch});
       co_await a.node->queues().push_message(b.id, std::move(message));
     }
   }).get();
  ASSERT_TRUE(eventually([&] { return a.transport().member_records().size() == held + 3; }));
  ASSERT_TRUE(eventually([&] { return a.bridge->count(E::MembershipChanged) == announced + 1; }));
  std::this_thread::sleep_for(200ms);  // nothing more follows
  EXPECT_EQ(a.bridge->count(E::MembershipChanged), announced + 1);

  // A batch alone is announced as before.
  const auto key = *identity::generate_identity();
  std::vector<::wendro::MemberRecord> one{wire_member_record(b.transport().record_membership(node_uuid(20), key.public_key(), true))};
  ASSERT_TRUE(c.run(b.transport().send_to_peer(a.id, PeerMessage::make(pm::SyncMembership{one}))));
  EXPECT_TRUE(eventually([&] { return a.bridge->count(E::MembershipChanged) == announced + 2; }));
}

}  // namespace
}  // namespace wendro::cluster::testing
