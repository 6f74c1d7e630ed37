// forward_to_peer end to end between in-process nodes: the answer, the breaker that tells a
// wedged return path from a slow one, and the grace that holds forwards through a relink.
#include "protocol/peer_message/announcements.hpp"
#include "tests/cluster/node/node_fixture.hpp"

namespace wendro::cluster::testing {
namespace {

namespace pm = peer_message;
using namespace std::chrono_literals;

// Waits until the forward's slot waits on the test clock (the send has completed).
// Waits until the link-up exchange (membership, summaries) is over, so that no traffic of
// its own lands inside a forward's wait.
bool link_up_settled(const log::Capture& capture) {
  return eventually([&] { return times_logged(capture, "in sync with peer, nothing to exchange") >= 2; });
}

// Answers the forwarded request B's bridge last saw.
void answer_last_forward(NodeCluster& c, TestNode& b, const Uuid& to, std::string payload) {
  auto request = b.bridge->last(NodeEventKind::ForwardedRequest);
  ASSERT_TRUE(request);
  const Uuid id = request->get<pm::ForwardedRequest>()->request_id;
  ASSERT_TRUE(c.run(b.transport().send_to_peer(to, PeerMessage::make(pm::ForwardedResponse{id, std::move(payload)}))));
}

TEST(ClusterNodeForward, TheOwnerAnswersAndTheRequestCarriesFourHops) {
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  b.bridge->answer = R"([{"type":"pong"}])";
  c.link(a, b);
  auto reply = c.run(a.node->forward_request(b.id, R"({"type":"ping"})"));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(*reply, R"([{"type":"pong"}])");
  auto seen = b.bridge->last(NodeEventKind::ForwardedRequest);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->peer, a.id);
  EXPECT_EQ(seen->get<pm::ForwardedRequest>()->hops, 4);
  EXPECT_EQ(seen->get<pm::ForwardedRequest>()->payload, R"({"type":"ping"})");
  EXPECT_EQ(a.node->pending_forwards().size(), 0u);
}

TEST(ClusterNodeForward, OnlyTheTargetMayAnswer) {
  NodeCluster c;
  auto& a = c.add(1);
  auto& b = c.add(2);
  auto& d = c.add(3);
  c.link(a, b);
  c.link(a, d);
  auto pending = c.start(a.node->forward_to_peer(b.id, "{}", 300s));
  ASSERT_TRUE(eventually([&] { return b.bridge->count(NodeEventKind::ForwardedRequest) == 1; }));
  // Another node answering with the request's id (however it learnt it) is not heard.
  const Uuid id = b.bridge->last(NodeEventKind::ForwardedRequest)->get<pm::ForwardedRequest>()->request_id;
  ASSERT_TRUE(c.run(d.transport().send_to_peer(a.id, PeerMessage::make(pm::ForwardedResponse{id, "[\"forged\"]"}))));
  // A forged answer that is not heard leaves no trace: its handling over the real link is given real time.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(a.node->pending_forwards().size(), 1u);
  answer_last_forward(c, b, a.id, "[]");
  auto reply = pending.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "[]");
}

TEST(ClusterNodeForward, ASendFailureLeavesNothingPending) {
  NodeCluster c;
  auto& a = c.add(1);
  auto reply = c.run(a.node->forward_request(node_uuid(7), "{}"));
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().message().find("peer not connected"), std::string::npos) << reply.error().to_string();
  EXPECT_EQ(a.node->pending_forwards().size(), 0u);
}

// Forwards of 10 s (the owner probes' time-out): two of them time out before the wedge
// watchdog's 30 s would reap the silent peer, so the breaker is seen on its own.
constexpr auto kProbe = 10s;

TEST(ClusterNodeForward, TwoUnansweredForwardsDisconnectAWedgedReturnPath) {
  TestClock clock;
  log::Capture capture;
  NodeCluster c(&clock);
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  ASSERT_TRUE(link_up_settled(capture));

  // The links ping each other every 5 s of real time. A ping from B that lands between the
  // clock's advance and the time-out's handling is traffic since the request and rightly
  // starts the run again; that round is repeated (three rounds stay inside the 30 s).
  constexpr std::string_view kSlowReply = "slow reply, not a wedged return path";
  int unanswered = 0;
  for (int round = 0; round < 3 && unanswered < 2; ++round) {
    const std::size_t slow_before = times_logged(capture, kSlowReply);
    const ForwardWaits waits(clock, kProbe);
    auto pending = c.start(a.node->forward_to_peer(b.id, "{}", kProbe));
    ASSERT_TRUE(waits.armed(a));
    clock.advance(kProbe);
    auto r = pending.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "forwarded request to peer timed out after 10s");
    if (times_logged(capture, kSlowReply) > slow_before) {
      unanswered = 0;
      continue;
    }
    if (++unanswered == 1) {
      EXPECT_TRUE(logged(capture, {"forwarded-request response timeout from peer", "consecutive=1", "threshold=2"}));
      EXPECT_TRUE(a.transport().has_link(b.id));
    }
  }
  ASSERT_EQ(unanswered, 2) << capture.text();
  EXPECT_TRUE(logged(capture, {"forward response timeout threshold reached - disconnecting peer (wedged return path)"}))
      << capture.text();
  EXPECT_TRUE(eventually([&] { return !a.transport().has_link(b.id); }));
}

TEST(ClusterNodeForward, TrafficFromThePeerMeansASlowReplyNotAWedge) {
  TestClock clock;
  log::Capture capture;
  NodeCluster c(&clock);
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  ASSERT_TRUE(link_up_settled(capture));
  for (int round = 0; round < 2; ++round) {
    const ForwardWaits pending_waits(clock, kProbe);
    auto pending = c.start(a.node->forward_to_peer(b.id, "{}", kProbe));
    ASSERT_TRUE(pending_waits.armed(a));
    clock.advance(1s);
    // Any frame from B after the request counts: here an announcement.
    ASSERT_TRUE(c.run(b.transport().send_to_peer(a.id, PeerMessage::make(pm::PeerCliVersionAnnounce{"1.0"}))));
    ASSERT_TRUE(eventually([&] { return a.transport().last_inbound(b.id) == clock.now_system(); }));
    clock.advance(kProbe);
    EXPECT_FALSE(pending.get());
  }
  EXPECT_EQ(times_logged(capture, "slow reply, not a wedged return path"), 2u);
  EXPECT_FALSE(logged(capture, {"wedged return path) to force reconnect"}));
  EXPECT_TRUE(a.transport().has_link(b.id));
}

TEST(ClusterNodeForward, ALinkLossHoldsTheForwardAndARelinkInTimeCompletesIt) {
  TestClock clock;
  log::Capture capture;
  NodeCluster c(&clock);
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  const ForwardWaits pending_waits(clock, 300s);
  auto pending = c.start(a.node->forward_to_peer(b.id, "{}", 300s));
  ASSERT_TRUE(pending_waits.armed(a));
  ASSERT_TRUE(eventually([&] { return b.bridge->count(NodeEventKind::ForwardedRequest) == 1; }));

  a.transport().disconnect_for_overload(b.id);
  ASSERT_TRUE(eventually([&] { return logged(capture, {"holding pending forwards through reconnect grace", "count=1"}); }));
  ASSERT_TRUE(c.run(a.transport().dial_peer(b.address())));
  ASSERT_TRUE(eventually([&] { return b.transport().has_link(a.id); }));
  clock.advance(kReconnectGrace);  // the grace finds the peer linked again
  // The grace ends on the loop with nothing announced when the forward is kept: it is given real time.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(a.node->pending_forwards().size(), 1u);

  answer_last_forward(c, b, a.id, "[]");
  auto reply = pending.get();
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(*reply, "[]");
  EXPECT_FALSE(logged(capture, {"still disconnected after grace"}));
}

TEST(ClusterNodeForward, APeerThatStaysAwayPastTheGraceFailsOnlyItsOwnForwards) {
  TestClock clock;
  log::Capture capture;
  NodeCluster c(&clock);
  auto& a = c.add(1);
  auto& b = c.add(2);
  auto& d = c.add(3);
  c.link(a, b);
  c.link(a, d);
  const ForwardWaits both_waits(clock, 300s);
  auto to_b = c.start(a.node->forward_to_peer(b.id, "{}", 300s));
  auto to_d = c.start(a.node->forward_to_peer(d.id, "{}", 300s));
  ASSERT_TRUE(both_waits.armed(a, 2));
  const auto grace_due = clock.now_steady() + kReconnectGrace;
  const std::size_t graces_before = clock.waiters_due_at(grace_due);
  b.node->stop();
  ASSERT_TRUE(eventually([&] { return logged(capture, {"holding pending forwards through reconnect grace"}); }));
  // The hold is logged before the grace's timer starts: moved earlier, the clock would leave
  // the grace waiting a whole grace more.
  ASSERT_TRUE(eventually([&] { return clock.waiters_due_at(grace_due) > graces_before; }));
  clock.advance(kReconnectGrace);
  auto r = to_b.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "peer disconnected before responding");
  EXPECT_TRUE(logged(capture, {"peer still disconnected after grace - failed pending forwards", "count=1"}));
  EXPECT_EQ(a.node->pending_forwards().size(), 1u);  // the forward to D waits on
  answer_last_forward(c, d, a.id, "[1]");
  EXPECT_TRUE(to_d.get());
}

TEST(ClusterNodeForward, APeerBackAsANewProcessFailsItsForwardsAtOnce) {
  TestClock clock;
  log::Capture capture;
  NodeCluster c(&clock);
  auto& a = c.add(1);
  auto& b = c.add(2);
  c.link(a, b);
  const ForwardWaits pending_waits(clock, 300s);
  auto pending = c.start(a.node->forward_to_peer(b.id, "{}", 300s));
  ASSERT_TRUE(pending_waits.armed(a));
  b.node->stop();
  ASSERT_TRUE(eventually([&] { return !a.transport().has_link(b.id); }));
  // The same node id and key, a new daemon instance.
  auto& b2 = c.add(2, b.key);
  c.link(a, b2);
  auto r = pending.get();  // no grace advanced: the restart check failed it
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "peer disconnected before responding");
  EXPECT_TRUE(eventually(
      [&] { return logged(capture, {"peer restarted - failed forwards its old process will never answer", "count=1"}); }));
}

}  // namespace
}  // namespace wendro::cluster::testing
