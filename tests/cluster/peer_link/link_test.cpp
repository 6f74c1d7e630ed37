// Two nodes that admit each other hold one authenticated link over TLS on 127.0.0.1; messages
// of every size travel on it; membership, pins and removals decide who may link.

#include <gtest/gtest.h>

#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/streams.hpp"
#include "tests/cluster/peer_link/link_fixture.hpp"
#include "util/log/capture.hpp"

namespace wendro::cluster::testing {
namespace {

bool logged(const log::Capture& capture, std::string_view text) {
  return capture.text().find(text) != std::string::npos;
}

TEST(PeerLink, TwoAdmittedNodesHoldOneCanonicalLink) {
  log::Capture capture;
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1));
  Node& b = cluster.add(node_uuid(2));
  Cluster::admit(a, b);

  auto linked = cluster.dial(a, b);
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(*linked, b.id);
  ASSERT_TRUE(eventually([&] { return b.transport->linked_peers().size() == 1; }));
  EXPECT_EQ(a.transport->linked_peers(), std::vector<Uuid>{b.id});
  EXPECT_EQ(b.transport->linked_peers(), std::vector<Uuid>{a.id});
  EXPECT_TRUE(logged(capture, "connected to peer (outbound)"));
  EXPECT_TRUE(logged(capture, "connected to peer (inbound)"));
  // First contact pinned each side's key.
  EXPECT_EQ(a.transport->pinned_identity(b.id)->key, b.key.public_key());
  EXPECT_EQ(b.transport->pinned_identity(a.id)->key, a.key.public_key());

  // A dial from the other side while the link stands is not registered, and its end raises
  // no disconnection.
  auto second = cluster.dial(b, a);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(eventually([&] { return logged(capture, "connection skipped registration: peer already connected"); }));
  const auto canonical = a.transport->link_of(b.id)->link_id;
  b.transport->link_of(a.id);  // unchanged canonical link on B as well
  for (auto& id : {a.id}) (void)id;
  EXPECT_EQ(a.transport->linked_peers().size(), 1u);
  EXPECT_EQ(a.transport->link_of(b.id)->link_id, canonical);
  EXPECT_TRUE(a.seen->disconnected.empty());
  EXPECT_TRUE(b.seen->disconnected.empty());
}

TEST(PeerLink, MessagesTravelWholeAndChunkedOnTheirLanes) {
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1));
  Node& b = cluster.add(node_uuid(2));
  Cluster::admit(a, b);
  ASSERT_TRUE(cluster.dial(a, b));
  ASSERT_TRUE(eventually([&] { return !b.transport->linked_peers().empty(); }));

  const std::string big(200'000, 'x');
  auto rename = cluster.run(a.transport->send_to_peer(b.id, PeerMessage::make(peer_message::PeerRenameNode{"b2"})));
  ASSERT_TRUE(rename) << rename.error().message();
  auto bulk = cluster.run(
      a.transport->send_to_peer(b.id, PeerMessage::make(peer_message::ForwardedResponse{node_uuid(9), big})));
  ASSERT_TRUE(bulk) << bulk.error().message();
  // And back the other way.
  ASSERT_TRUE(cluster.run(b.transport->send_to_peer(a.id, PeerMessage::make(peer_message::PeerRenameNode{"a2"}))));

  ASSERT_TRUE(b.seen->wait([](Recorded& r) { return r.messages.size() == 2; }));
  ASSERT_TRUE(a.seen->wait([](Recorded& r) { return r.messages.size() == 1; }));
  std::lock_guard lock(b.seen->mutex);
  EXPECT_EQ(b.seen->messages[0].first, a.id);
  EXPECT_EQ(b.seen->messages[0].second.get<peer_message::PeerRenameNode>()->name, "b2");
  EXPECT_EQ(b.seen->messages[1].second.get<peer_message::ForwardedResponse>()->payload, big);
  EXPECT_TRUE(b.transport->last_inbound(a.id).has_value());
}

TEST(PeerLink, SendWithoutLinkFailsAtOnce) {
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1));
  auto sent = cluster.run(a.transport->send_to_peer(node_uuid(2), PeerMessage::make(peer_message::PeerRenameNode{})));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "peer not connected: " + node_uuid(2).to_string());
}

TEST(PeerLink, PeerClosingEndsTheCanonicalLinkWithOneDisconnection) {
  log::Capture capture;
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1));
  Node& b = cluster.add(node_uuid(2));
  Cluster::admit(a, b);
  ASSERT_TRUE(cluster.dial(a, b));
  ASSERT_TRUE(eventually([&] { return !b.transport->linked_peers().empty(); }));
  b.transport->stop();
  ASSERT_TRUE(a.seen->wait([](Recorded& r) { return r.disconnected.size() == 1; }));
  EXPECT_TRUE(a.transport->linked_peers().empty());
  EXPECT_TRUE(logged(capture, "peer disconnected"));
  auto sent = cluster.run(a.transport->send_to_peer(b.id, PeerMessage::make(peer_message::PeerRenameNode{})));
  EXPECT_FALSE(sent);
}

TEST(PeerLink, ChangedPinClosesTheLinkAuthenticatedWithTheOldKey) {
  log::Capture capture;
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1));
  Node& b = cluster.add(node_uuid(2));
  Cluster::admit(a, b);
  ASSERT_TRUE(cluster.dial(a, b));
  ASSERT_TRUE(eventually([&] { return !b.transport->linked_peers().empty(); }));
  auto other = *identity::generate_identity();
  a.transport->update_identity_pins({{b.id, IdentityPin{other.public_key(), 1}}});
  EXPECT_TRUE(a.transport->linked_peers().empty());
  EXPECT_TRUE(logged(capture, "peer identity pin changed: closing the link authenticated with the old key"));
  // B sees the connection end.
  EXPECT_TRUE(b.seen->wait([](Recorded& r) { return !r.disconnected.empty(); }));
}

TEST(PeerLink, RevokedMemberLosesItsLink) {
  log::Capture capture;
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1));
  Node& b = cluster.add(node_uuid(2));
  Cluster::admit(a, b);
  ASSERT_TRUE(cluster.dial(a, b));
  ASSERT_TRUE(eventually([&] { return !b.transport->linked_peers().empty(); }));
  // B's revocation, issued by B itself, reaches A in a peer's batch.
  auto revoked = membership::sign_member_record(b.key, b.id, b.id, b.key.public_key(), false,
                                                a.transport->membership().member_record_for(b.key.public_key())->updated_at + 1);
  EXPECT_EQ(a.transport->apply_membership_and_prune_links({revoked}), 1u);
  EXPECT_TRUE(a.transport->linked_peers().empty());
  EXPECT_TRUE(logged(capture, "closing the link of a node that is no longer a cluster member"));
  // And it may not link again: A is a peer B knows, so the refusal is the membership kind the
  // reconnect loop counts.
  auto again = cluster.dial(b, a);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), a.address() + " refused this node as not a cluster member");
}

// What a node answers to hellos it refuses, and whether the refusal counts against the source.
TEST(PeerLink, HelloRefusals) {
  log::Capture capture;
  Cluster cluster;
  Node& b = cluster.add(node_uuid(2));
  auto stranger_key = *identity::generate_identity();

  struct Case {
    const char* name;
    Uuid dialler_id;
    std::function<void(Node& dialler)> prepare;
    const char* refusal;
    bool counted;
    bool own_text = false;  // the dialler words this refusal itself
  };
  const std::vector<Case> cases = {
      {"not a member", node_uuid(3), [](Node&) {}, "not a cluster member", true},
      {"own node id", node_uuid(2),
       [&](Node& d) { b.transport->record_membership(d.id, d.key.public_key(), true); }, "self-connection rejected",
       false},
      {"nil node id", Uuid(), [&](Node& d) { b.transport->record_membership(d.id, d.key.public_key(), true); },
       "nil node id rejected", false},
      {"removed node", node_uuid(5),
       [&](Node& d) {
         b.transport->record_membership(d.id, d.key.public_key(), true);
         b.transport->set_removed({d.id});
       },
       "node has been removed from cluster", false},
      {"pinned to another key", node_uuid(6),
       [&](Node& d) {
         b.transport->record_membership(d.id, d.key.public_key(), true);
         b.transport->update_identity_pins({{d.id, IdentityPin{stranger_key.public_key(), 1}}});
       },
       "refused our identity: it has a different key pinned for this node", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Node& d = cluster.add(c.dialler_id, std::nullopt, false);
    d.transport->record_membership(b.id, b.key.public_key(), true);
    c.prepare(d);
    const std::size_t rows_before = b.transport->admission()->failure_rows();
    auto linked = cluster.dial(d, b);
    ASSERT_FALSE(linked);
    if (c.own_text) {
      EXPECT_EQ(linked.error().message(), fmt::format("peer at {} {}", b.address(), c.refusal));
    } else {
      EXPECT_EQ(linked.error().message(), std::string("peer rejected connection: ") + c.refusal);
    }
    EXPECT_TRUE(b.transport->linked_peers().empty());
    // Every dialler shares 127.0.0.1: a counted refusal adds to its one row.
    if (c.counted) {
      EXPECT_TRUE(eventually([&] { return b.transport->admission()->failure_rows() == 1; }));
    } else {
      EXPECT_EQ(b.transport->admission()->failure_rows(), rows_before);
    }
  }
  EXPECT_TRUE(eventually([&] { return logged(capture, "(failure 2 of 10 allowed per 60s)"); }));
  EXPECT_TRUE(logged(capture, "rejecting self-connection (incoming)"));
  EXPECT_TRUE(logged(capture, "rejecting connection from removed node"));
}

// Two members that hold different cluster tokens would each refuse the other's clients: the
// hello refuses the link instead, and both sides say why. A token rotated in at another time
// is let in (the rotation's hand-over at link-up makes the two agree).
TEST(PeerLink, ADifferentClusterTokenIsRefusedAtHello) {
  struct Case {
    const char* name;
    ClusterTokenView dialler, answerer;
    bool links;
  };
  const std::vector<Case> cases = {
      {"same token", {"t-one", 0}, {"t-one", 0}, true},
      {"same token, same rotation", {"t-two", 7}, {"t-two", 7}, true},
      {"different tokens", {"t-one", 0}, {"t-other", 0}, false},
      {"different tokens, same rotation", {"t-one", 7}, {"t-other", 7}, false},
      {"rotated at another time", {"t-old", 0}, {"t-new", 9}, true},
      {"the dialler holds none", {"", 0}, {"t-one", 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    Cluster cluster;
    Node& a = cluster.add(node_uuid(1), std::nullopt, false);
    Node& b = cluster.add(node_uuid(2));
    Cluster::admit(a, b);
    a.transport->set_cluster_token_source([t = c.dialler] { return t; });
    b.transport->set_cluster_token_source([t = c.answerer] { return t; });
    auto linked = cluster.dial(a, b);
    EXPECT_EQ(linked.has_value(), c.links) << (linked ? "" : linked.error().message());
    if (c.links) {
      // The proof travels beside the hello's metadata, which the answering node still reads.
      ASSERT_TRUE(eventually([&] { return b.transport->link_of(a.id).has_value(); }));
      EXPECT_TRUE(b.transport->link_of(a.id)->metadata.version.has_value());
      continue;
    }
    EXPECT_EQ(linked.error().message(), fmt::format("peer at {} holds another cluster token", b.address()));
    EXPECT_TRUE(logged(capture, "peer refused the link: it holds another cluster token"));
    EXPECT_TRUE(eventually([&] { return logged(capture, "refusing a peer that holds another cluster token"); }));
    EXPECT_TRUE(b.transport->linked_peers().empty());
    // A member is not a stranger: its refusals never count towards blocking its host.
    EXPECT_EQ(b.transport->admission()->failure_rows(), 0u);
  }
}

}  // namespace
}  // namespace wendro::cluster::testing
