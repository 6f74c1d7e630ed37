// Peer commands: one waiting command per target and kind, answered by the target's
// acknowledgement, failed by a link loss or the kind's time-out.
#include "cluster/node/forward/peer_command.hpp"
#include "protocol/peer_message/node_control.hpp"
#include "tests/cluster/node/node_fixture.hpp"

namespace wendro::cluster::testing {
namespace {

namespace pm = peer_message;
using namespace std::chrono_literals;

// Checks how a command sent to a peer can end: by the peer's acknowledgement, the time-out, a lost
// link, or a refusal because one is already waiting. A command is launched with c.start, and the
// test waits until the target's bridge has counted its event before it brings about the ending, so
// the command is under way by then. Errors are largely compared by their full text, so rewording
// one in the command code breaks these tests.
PeerMessage enable_tls() { return PeerMessage::make(pm::EnableTls{std::string("node-b")}); }

TEST(ClusterNodePeerCommand, AnsweredOnceAndASecondWaitsForNothing) {
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  auto first = c.start(run_peer_command(a.node, b.id, enable_tls(), kEnableTlsAckWait));
  ASSERT_TRUE(eventually([&] { return b.bridge->count(NodeEventKind::EnableTls) == 1; }));
  EXPECT_EQ(b.bridge->last(NodeEventKind::EnableTls)->peer, a.id);
  // The first command is still unanswered, so a second of the same kind to the same target gets an
  // error of its own rather than a share in the coming answer.
  auto second = c.run(run_peer_command(a.node, b.id, enable_tls(), kEnableTlsAckWait));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), fmt::format("a TLS setup for {} is already in progress", b.id.to_string()));
  // The test plays b's part and sends the acknowledgement back over the link; its flag and text
  // must come out of the first command unchanged.
  ASSERT_TRUE(c.run(b.transport().send_to_peer(a.id, PeerMessage::make(pm::EnableTlsAck{true, "certificate in place"}))));
  auto reply = first.get();
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->message, "certificate in place");
  // The entry is gone: a late duplicate acknowledgement completes nothing, a new command runs.
  EXPECT_FALSE(a.node->pending_acks().complete(AckKind::EnableTls, b.id, AckReply{true, "late"}));
}

TEST(ClusterNodePeerCommand, ALinkLossOrTheTimeOutEndsTheWait) {
  TestClock clock;
  NodeCluster c(&clock);
  auto& a = c.add(1);
  auto& b = c.add(2);
  auto& d = c.add(3);
  c.link(a, b);
  c.link(a, d);
  auto toggle = c.start(run_peer_command(a.node, d.id, PeerMessage::make(pm::SetTunnelEnabled{true, 1}), kTunnelToggleAckWait));
  ASSERT_TRUE(eventually([&] { return d.bridge->count(NodeEventKind::SetTunnelEnabled) == 1; }));
  // Moved only once d has the command: the whole wait passes in one step of the test clock, with
  // no acknowledgement sent and no 15 real seconds spent.
  clock.advance(kTunnelToggleAckWait);
  auto timed_out = toggle.get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message(), "SetTunnelEnabledAck timed out after 15s");

  auto tls = c.start(run_peer_command(a.node, b.id, enable_tls(), kEnableTlsAckWait));
  ASSERT_TRUE(eventually([&] { return b.bridge->count(NodeEventKind::EnableTls) == 1; }));
  // The test clock stands still from the start of this command, so the lost link is what ends it,
  // not the time-out.
  a.transport().disconnect_for_overload(b.id);
  auto dropped = tls.get();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().message(), "target peer disconnected before sending EnableTlsAck");

  auto away = c.run(run_peer_command(a.node, b.id, enable_tls(), kEnableTlsAckWait));
  ASSERT_FALSE(away);  // not linked: the send's own error
  EXPECT_NE(away.error().message().find("peer not connected"), std::string::npos);
}

// The token hand-over words its failures for the rotation's report: a second offer while one
// waits, a peer that never answers, a peer that goes away.
TEST(ClusterNodePeerCommand, ATokenHandOverFailsInItsOwnWords) {
  TestClock clock;
  NodeCluster c(&clock);
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  const std::string token(32, 't');
  auto offered = c.start(hand_over_token(a.node, b.id, token, 7));
  ASSERT_TRUE(eventually([&] { return b.bridge->count(NodeEventKind::RotateClusterToken) == 1; }));
  auto second = c.run(hand_over_token(a.node, b.id, token, 7));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), fmt::format("a token rotation for {} is already in progress", b.id.to_string()));
  clock.advance(kTokenHandOverWait);
  auto timed_out = offered.get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message(), "peer did not take the new token within 15s");

  // The place for b is free again after the time-out. The bridge's count is cumulative: the first
  // offer made it 1 and the refused one adds nothing, so 2 marks the arrival of this offer.
  auto again = c.start(hand_over_token(a.node, b.id, token, 8));
  ASSERT_TRUE(eventually([&] { return b.bridge->count(NodeEventKind::RotateClusterToken) == 2; }));
  a.transport().disconnect_for_overload(b.id);
  auto dropped = again.get();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().message(), "peer disconnected before it took the new token");
}

}  // namespace
}  // namespace wendro::cluster::testing
