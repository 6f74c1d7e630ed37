// The transport's tables and the link record's pieces that callers outside the link use.

#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "cluster/node/node_queues.hpp"
#include "protocol/peer_message/link.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "tests/cluster/peer_link/link_fixture.hpp"

namespace wendro::cluster::testing {
namespace {

namespace asio = boost::asio;
using std::chrono::steady_clock;

TEST(LinkRtt, APongSamplesOnlyThePendingPing) {
  LinkRtt rtt;
  const auto t0 = steady_clock::time_point{} + std::chrono::hours(1);
  EXPECT_FALSE(rtt.record_pong(1, t0));  // nothing pending
  record_ping(rtt, 1, t0);
  record_ping(rtt, 2, t0 + std::chrono::milliseconds(1));  // replaces the unanswered first
  EXPECT_FALSE(rtt.record_pong(1, t0 + std::chrono::milliseconds(5)));
  EXPECT_TRUE(rtt.record_pong(2, t0 + std::chrono::milliseconds(9)));
  EXPECT_EQ(rtt.micros(), 8'000u);
  EXPECT_FALSE(rtt.record_pong(2, t0 + std::chrono::milliseconds(10)));  // answered already
  // A smaller sample decays the estimate by a quarter; it never reaches 0.
  record_ping(rtt, 3, t0);
  rtt.record_pong(3, t0);
  EXPECT_EQ(rtt.micros(), 6'000u);
}

// The writer's lane step: an urgent message queued while a long one is on its way goes out
// after the long one's current frame, not after all of it.
TEST(LaneCursor, AnInteractiveFrameGoesBetweenTwoChunksOfABulkMessage) {
  boost::asio::io_context io;
  LinkLanes lanes;
  LaneCursor cursor;
  const Uuid peer = node_uuid(2);
  auto queue = [&](PeerMessage m, PeerLane lane) {
    boost::asio::co_spawn(io, lanes.send_on_lane(peer, new_outbound_frame(std::move(m), lane), DeliveryPolicy::Critical),
                          boost::asio::detached);
    io.run();
    io.restart();
  };
  queue(PeerMessage::make(peer_message::PeerRenameNode{std::string(200'000, 'b')}), PeerLane::Bulk);
  auto first = cursor.next_lane_frame(lanes, peer);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->binary);  // a chunk
  queue(PeerMessage::make(peer_message::StateSyncMark{7}), PeerLane::Interactive);
  auto second = cursor.next_lane_frame(lanes, peer);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->binary);
  EXPECT_NE(second->bytes.find("state_sync_mark"), std::string::npos);
  std::size_t rest = 0;
  while (auto frame = cursor.next_lane_frame(lanes, peer)) {
    EXPECT_TRUE(frame->binary);
    ++rest;
  }
  EXPECT_GE(rest, 2u);  // 200,000 bytes make at least four 64 KiB chunks
}

TEST(PeerTables, LinkMatchesSource) {
  PeerLink link;
  link.address = "192.0.2.7:9181";
  link.metadata.tunnel_endpoint_id = "abc";
  const auto ip = [](const char* text) { return SourceKey{boost::asio::ip::make_address(text)}; };
  EXPECT_TRUE(link_matches_source(link, ip("192.0.2.7")));
  EXPECT_FALSE(link_matches_source(link, ip("192.0.2.8")));
  EXPECT_TRUE(link_matches_source(link, SourceKey{TunnelSource{"abc"}}));
  EXPECT_FALSE(link_matches_source(link, SourceKey{TunnelSource{"abd"}}));
  link.address.clear();
  EXPECT_FALSE(link_matches_source(link, ip("192.0.2.7")));
}

TEST(PeerTables, LinkedAndDepartedPeersAndTheirMetadata) {
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1));
  Node& b = cluster.add(node_uuid(2));
  Cluster::admit(a, b);
  ASSERT_TRUE(cluster.dial(a, b));
  EXPECT_TRUE(a.transport->is_linked_address(b.address()));
  EXPECT_FALSE(a.transport->is_linked_address(fmt::format("127.0.0.1:{}", b.port + 1)));
  EXPECT_FALSE(a.transport->is_linked_address("127.0.0.1"));
  EXPECT_TRUE(a.transport->departed_links().empty());

  a.transport->update_peer_defaults(b.id, "/bin/zsh", "dev", std::nullopt, "/w");
  a.transport->update_peer_commands(b.id, {NodeCommand{"sh", "/bin/sh", {}, true}});
  a.transport->update_peer_display_name(b.id, "bee");
  auto live = *a.transport->link_of(b.id);
  EXPECT_EQ(live.metadata.default_pty_shell, "/bin/zsh");
  EXPECT_EQ(live.metadata.agent_workspaces_dir, "/w");
  EXPECT_EQ(live.metadata.display_name, "bee");
  EXPECT_EQ(a.transport->link_details_by_node().size(), 1u);

  a.transport->disconnect_for_overload(b.id);
  auto departed = a.transport->departed_links();
  ASSERT_EQ(departed.size(), 1u);
  EXPECT_EQ(departed[0].metadata.default_pty_shell, "/bin/zsh");
  // Defaults reach the departed record too, the display name only a live link; all four
  // values absent clear all four.
  a.transport->update_peer_defaults(b.id, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  a.transport->update_peer_display_name(b.id, "other");
  departed = a.transport->departed_links();
  EXPECT_FALSE(departed[0].metadata.default_pty_shell);
  EXPECT_FALSE(departed[0].metadata.agent_workspaces_dir);
  EXPECT_EQ(departed[0].metadata.display_name, "bee");
  EXPECT_EQ(cluster.run(a.transport->send_on_link(departed[0], PeerMessage::make(peer_message::StateSyncMark{1}))),
            PeerSendError::Closed);
}

// The last-heard time moves only to a frame at least a second after the one it holds: a burst
// after a quiet spell keeps its first frame's time, so silence is counted from there.
TEST(PeerTables, TheLastInboundTimeMovesOnlyASecondOrMoreLater) {
  TestClock clock;
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1), std::nullopt, false, &clock);
  const Uuid peer = node_uuid(2);
  EXPECT_FALSE(a.transport->last_inbound(peer));
  const auto first = clock.now_system();
  a.transport->note_inbound(peer);
  struct Step {
    std::chrono::milliseconds after_first;
    std::chrono::milliseconds expected;  // the entry, after the first frame
  };
  for (const Step& step : {Step{std::chrono::milliseconds(100), std::chrono::milliseconds(0)},
                           Step{std::chrono::milliseconds(999), std::chrono::milliseconds(0)},
                           Step{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)},
                           Step{std::chrono::milliseconds(1500), std::chrono::milliseconds(1000)},
                           Step{std::chrono::milliseconds(61'000), std::chrono::milliseconds(61'000)}}) {
    clock.advance(first + step.after_first - clock.now_system());
    a.transport->note_inbound(peer);
    EXPECT_EQ(a.transport->last_inbound(peer), first + step.expected) << step.after_first.count() << " ms";
  }
  // A wall clock set back leaves the entry where it is.
  clock.set_system(first);
  a.transport->note_inbound(peer);
  EXPECT_EQ(a.transport->last_inbound(peer), first + std::chrono::milliseconds(61'000));
}

// A reader held back by its owner's full queue keeps its peer heard from at every step of
// the wait, but only while its link is the peer's current one; once the owner's queue closes
// the link ends.
TEST(PeerTables, AReaderWaitingForRoomKeepsItsPeerHeardFromUntilTheQueueCloses) {
  TestClock clock;
  Cluster cluster;
  NodeQueues queue;
  std::atomic<int> steps = 0;
  cluster.adjust_events = [&](PeerTransportEvents& events) {
    events.inbound = [&](Uuid peer, PeerMessage message, std::function<void()> still_full) -> asio::awaitable<bool> {
      std::function<void()> counted = [&steps, still_full = std::move(still_full)] {
        still_full();
        ++steps;
      };
      co_return co_await queue.push_message(peer, std::move(message), std::move(counted), std::chrono::milliseconds(30));
    };
  };
  Node& a = cluster.add(node_uuid(1), std::nullopt, true, &clock);
  cluster.adjust_events = nullptr;
  Node& b = cluster.add(node_uuid(2));
  Cluster::admit(a, b);
  ASSERT_TRUE(cluster.dial(b, a));
  ASSERT_TRUE(eventually([&] { return a.transport->link_of(b.id).has_value(); }));
  const std::uint64_t link_id = a.transport->link_of(b.id)->link_id;

  // A replaced link refreshes nothing; the current one sets the time now, at any step.
  const auto heard = a.transport->last_inbound(b.id);
  clock.advance(std::chrono::seconds(30));
  a.transport->note_waiting_inbound(b.id, link_id + 1);
  a.transport->note_waiting_inbound(node_uuid(3), link_id);
  EXPECT_EQ(a.transport->last_inbound(b.id), heard);
  EXPECT_FALSE(a.transport->last_inbound(node_uuid(3)));
  a.transport->note_waiting_inbound(b.id, link_id);
  EXPECT_EQ(a.transport->last_inbound(b.id), clock.now_system());
  clock.advance(std::chrono::milliseconds(300));
  a.transport->note_waiting_inbound(b.id, link_id);
  EXPECT_EQ(a.transport->last_inbound(b.id), clock.now_system());

  // The owner's queue is full: the reader waits on b's next message, refreshing as it goes.
  for (int i = 0; i < static_cast<int>(kInboundCapacity); ++i) {
    auto from = node_uuid(9);
    auto message = PeerMessage::of(PeerMessageKind::RestartNode);
    ASSERT_TRUE(cluster.run(queue.push_message(from, std::move(message))));
  }
  ASSERT_TRUE(cluster.run(b.transport->send_to_peer(a.id, PeerMessage::of(PeerMessageKind::RestartNode))));
  ASSERT_TRUE(eventually([&] { return steps > 0; }));
  clock.advance(std::chrono::seconds(40));
  ASSERT_TRUE(eventually([&] { return a.transport->last_inbound(b.id) == clock.now_system(); }));

  queue.close();
  EXPECT_TRUE(a.seen->wait([&](const Recorded& r) { return r.disconnected.size() == 1; }));
  EXPECT_FALSE(a.transport->link_of(b.id));
}

TEST(PeerTables, OwnCommandsRemovedAddressesAndReadmission) {
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1));
  EXPECT_TRUE(a.transport->own_node_commands().empty());
  const std::vector<NodeCommand> two = {{"sh", "/bin/sh", {"-l"}, true}, {"off", "/bin/false", {}, false}};
  a.transport->set_own_node_commands(two);
  auto held = a.transport->own_node_commands();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].name, "sh");
  EXPECT_EQ(held[0].args, std::vector<std::string>{"-l"});
  EXPECT_EQ(held[1].program, "/bin/false");
  EXPECT_FALSE(held[1].enabled);
  a.transport->set_own_node_commands({});
  EXPECT_TRUE(a.transport->own_node_commands().empty());

  // Forgetting a node with no link still removes it and its pin, and records no address.
  a.transport->update_identity_pins({{node_uuid(2), IdentityPin{crypto::Key32{1}, 1}}});
  a.transport->forget_node(node_uuid(2));
  EXPECT_FALSE(a.transport->pinned_identity(node_uuid(2)));
  a.transport->readmit_node(node_uuid(2));

  // Figures are kept for a peer that was never linked.
  NodeStorageInfo storage;
  storage.used_bytes = 42;
  a.transport->store_peer_storage(node_uuid(3), storage);
  a.transport->store_peer_metrics(node_uuid(3), NodeMetricsSample{});
  EXPECT_EQ(a.transport->peer_storage(node_uuid(3))->used_bytes, 42u);
  EXPECT_TRUE(a.transport->peer_metrics(node_uuid(3)));
  EXPECT_FALSE(a.transport->peer_metrics(node_uuid(4)));

  a.transport->add_removed_addresses({"192.0.2.1:9", "192.0.2.1:9"});
  EXPECT_TRUE(a.transport->take_pruned("192.0.2.1:9"));
  EXPECT_FALSE(a.transport->take_pruned("192.0.2.1:9"));
}

TEST(PeerTables, BulkSendReportsItsWireSize) {
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1));
  Node& b = cluster.add(node_uuid(2));
  Cluster::admit(a, b);
  ASSERT_TRUE(cluster.dial(a, b));
  auto none = cluster.run(a.transport->send_bulk(node_uuid(9), PeerMessage::make(peer_message::StateSyncMark{1})));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "peer not connected: " + node_uuid(9).to_string());
  const std::string name(100'000, 'n');
  auto message = PeerMessage::make(peer_message::PeerRenameNode{name});
  auto encoded = encode_peer_message(message, PeerLane::Bulk);
  ASSERT_TRUE(encoded);
  std::size_t expected = 0;
  for (const auto& f : *encoded) expected += f.bytes.size();
  auto sent = cluster.run(a.transport->send_bulk(b.id, message));
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(*sent, expected);
  EXPECT_GT(encoded->size(), 1u);  // chunked
  EXPECT_TRUE(b.seen->wait([](Recorded& r) { return !r.messages.empty(); }));
}

}  // namespace
}  // namespace wendro::cluster::testing
