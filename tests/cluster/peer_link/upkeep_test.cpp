// The link's upkeep between in-process nodes on 127.0.0.1: reconnect loops (on a test clock, so
// their back-off costs no real time), the self-healing signal, the wedge watchdog, overload
// disconnects of a peer that stops reading, forgetting and re-admitting a node, membership
// spreading through syncs, and the tunnel dial's refusals.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cluster/link/membership_sync.hpp"
#include "cluster/link/dial/reconnect.hpp"
#include "cluster/link/breakers/wedge_watchdog.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/peer_message/replication_sessions.hpp"
#include "tests/cluster/peer_link/link_fixture.hpp"
#include "util/crypto/hex.hpp"
#include "util/log/capture.hpp"
#include "util/net/transports.hpp"

namespace wendro::cluster::testing {
namespace {

using std::chrono::seconds;

bool logged(const log::Capture& capture, std::string_view text) {
  return capture.text().find(text) != std::string::npos;
}
std::size_t times_logged(const log::Capture& capture, std::string_view text) {
  std::size_t n = 0;
  for (const auto& line : capture.messages()) n += line.find(text) != std::string::npos;
  return n;
}

// Moves the test clock to its next deadline (some loop sleeps) until `pred` holds.
template <class Pred>
bool drive(TestClock& clock, Pred pred, int steps = 40) {
  for (int i = 0; i < steps; ++i) {
    if (pred()) return true;
    if (!eventually([&] { return pred() || clock.waiters() > 0; }, std::chrono::seconds(20))) return pred();
    if (pred()) return true;
    if (auto next = clock.next_deadline()) clock.advance(std::max(*next - clock.now_steady(), std::chrono::steady_clock::duration(1)));
  }
  return pred();
}

PeerEntry entry_for(const Node& n) { return PeerEntry{n.id, std::nullopt, {n.address()}, std::nullopt, std::nullopt}; }

TEST(PeerLinkUpkeep, ConfiguredPeerIsRedialledAfterItsLinkIsDropped) {
  log::Capture capture;
  TestClock clock;
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1), std::nullopt, true, &clock);
  Node& b = cluster.add(node_uuid(2));
  Cluster::admit(a, b);
  cluster.on_loop([&] { dial_configured_peers(a.transport, {entry_for(b)}); });
  ASSERT_TRUE(eventually([&] { return a.transport->has_link(b.id); }));
  EXPECT_EQ(a.transport->running_loops(), std::set<std::string>{b.address()});
  // A second start for the same address adds no loop.
  cluster.on_loop([&] { dial_configured_peers(a.transport, {entry_for(b)}); });
  EXPECT_TRUE(logged(capture, "reconnect loop already running - skipping duplicate"));

  a.transport->disconnect_for_overload(b.id);
  EXPECT_EQ(a.transport->overload_history(), (std::map<Uuid, std::size_t>{{b.id, 1}}));
  ASSERT_TRUE(drive(clock, [&] { return logged(capture, "peer disconnected, scheduling reconnect"); }));
  // The link lived a few seconds: the next dial waits twice the initial delay.
  ASSERT_TRUE(eventually([&] { return clock.next_deadline() == clock.now_steady() + seconds(20); }));
  clock.advance(seconds(20));
  EXPECT_TRUE(eventually([&] { return a.transport->has_link(b.id); }));
  EXPECT_EQ(a.transport->running_loops().size(), 1u);
  // The ended link counts as one reset of the last hour, named by the id of a peer without a name.
  EXPECT_EQ(a.transport->link_resets(), (std::vector<std::pair<std::string, std::uint64_t>>{{b.id.to_string(), 1}}));
}

TEST(PeerLinkUpkeep, ThreeMembershipRefusalsAtEveryLoopSignalSelfHealing) {
  log::Capture capture;
  TestClock clock;
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1), std::nullopt, true, &clock);
  Node& b = cluster.add(node_uuid(2));
  // A knows B (admitted and pinned); B does not admit A.
  a.transport->record_membership(b.id, b.key.public_key(), true);
  a.transport->update_identity_pins({{b.id, IdentityPin{b.key.public_key(), 1}}});
  cluster.on_loop([&] { dial_configured_peers(a.transport, {entry_for(b)}); });
  ASSERT_TRUE(drive(clock, [&] { return a.seen->all_refused > 0; }));
  EXPECT_EQ(times_logged(capture, "peer refused this node: not a cluster member"), 3u);
  EXPECT_TRUE(logged(capture,
                     "all configured peers persistently refuse this node as not a cluster member - signalling "
                     "self-healing cluster leave"));
  EXPECT_TRUE(eventually([&] { return a.transport->running_loops().empty(); }));
  EXPECT_EQ(a.seen->all_refused, 1);
}

TEST(PeerLinkUpkeep, ALoopThatWasNeverRefusedPreventsSelfHealing) {
  log::Capture capture;
  TestClock clock;
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1), std::nullopt, true, &clock);
  Node& b = cluster.add(node_uuid(2));
  Node& c = cluster.add(node_uuid(3));
  a.transport->record_membership(b.id, b.key.public_key(), true);
  a.transport->update_identity_pins({{b.id, IdentityPin{b.key.public_key(), 1}}});
  // C's port closes: its loop fails with ordinary errors and keeps running.
  const std::string gone = c.address();
  c.transport->stop();
  cluster.on_loop([&] {
    dial_configured_peers(a.transport, {entry_for(b), PeerEntry{c.id, std::nullopt, {gone}, std::nullopt, std::nullopt}});
  });
  ASSERT_TRUE(drive(clock, [&] { return times_logged(capture, "peer refused this node: not a cluster member") >= 4; }));
  EXPECT_EQ(a.seen->all_refused, 0);
  EXPECT_EQ(a.transport->running_loops().size(), 2u);
  EXPECT_TRUE(logged(capture, "peer connect failed: "));
}

TEST(PeerLinkUpkeep, LoopsEndForSelfConnectionsRemovedPeersAndPrunedAddresses) {
  log::Capture capture;
  TestClock clock;
  Cluster cluster;
  auto key = *identity::generate_identity();
  const std::string own_endpoint = crypto::hex32(key.public_key());
  Node& a = cluster.add(node_uuid(1), key, true, &clock, own_endpoint);
  Node& b = cluster.add(node_uuid(2));
  Cluster::admit(a, b);

  {
    SCOPED_TRACE("this node's own address");
    cluster.on_loop([&] { dial_configured_peers(a.transport, {PeerEntry{std::nullopt, std::nullopt, {a.address()}, std::nullopt, std::nullopt}}); });
    ASSERT_TRUE(eventually([&] { return logged(capture, "stopping reconnect loop: self-connection"); }));
    EXPECT_TRUE(eventually([&] { return a.transport->running_loops().empty(); }));
  }
  {
    SCOPED_TRACE("this node's own tunnel endpoint");
    const std::string tunnel = "tunnel:" + own_endpoint;
    boost::asio::co_spawn(cluster.io(), spawn_reconnect_loop(a.transport, tunnel), boost::asio::detached);
    ASSERT_TRUE(drive(clock, [&] { return a.transport->is_own_address(tunnel); }));
    EXPECT_TRUE(eventually([&] { return a.transport->running_loops().empty(); }));
    boost::asio::co_spawn(cluster.io(), spawn_reconnect_loop(a.transport, tunnel), boost::asio::detached);
    EXPECT_TRUE(eventually([&] { return logged(capture, "stopping reconnect loop: own address"); }));
  }
  {
    SCOPED_TRACE("an address pruned from the roster while the loop waits");
    boost::asio::co_spawn(cluster.io(), spawn_reconnect_loop(a.transport, "127.0.0.1:1"), boost::asio::detached);
    ASSERT_TRUE(eventually([&] { return clock.waiters() == 1; }));
    a.transport->prune_address("127.0.0.1:1");
    clock.advance(seconds(10));
    EXPECT_TRUE(eventually([&] { return logged(capture, "stopping reconnect loop: address pruned from the roster"); }));
    EXPECT_TRUE(eventually([&] { return a.transport->running_loops().empty(); }));
  }
  {
    SCOPED_TRACE("a peer forgotten while linked");
    cluster.on_loop([&] { dial_configured_peers(a.transport, {entry_for(b)}); });
    ASSERT_TRUE(eventually([&] { return a.transport->has_link(b.id); })) << capture.text();
    a.transport->forget_node(b.id);
    EXPECT_FALSE(a.transport->has_link(b.id));
    EXPECT_FALSE(a.transport->pinned_identity(b.id));
    EXPECT_EQ(a.transport->removed_at_address(b.address()), b.id);
    ASSERT_TRUE(drive(clock, [&] { return logged(capture, "stopping reconnect loop: peer was removed"); }));
    EXPECT_TRUE(eventually([&] { return a.transport->running_loops().empty(); }));
  }
}

TEST(PeerLinkUpkeep, AForgottenNodeIsRefusedUntilReadmitted) {
  log::Capture capture;
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1));
  Node& b = cluster.add(node_uuid(2));
  Cluster::admit(a, b);
  ASSERT_TRUE(cluster.dial(b, a));
  ASSERT_TRUE(eventually([&] { return a.transport->has_link(b.id); }));
  a.transport->forget_node(b.id);
  EXPECT_TRUE(eventually([&] { return !b.transport->has_link(a.id); }));
  // Forgetting raises no disconnection of its own: persistence and announcements are the caller's.
  EXPECT_TRUE(a.seen->disconnected.empty());
  auto refused = cluster.dial(b, a);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "peer rejected connection: node has been removed from cluster");
  a.transport->readmit_node(b.id);
  EXPECT_TRUE(cluster.dial(b, a));
  EXPECT_TRUE(eventually([&] { return a.transport->has_link(b.id); }));
}

TEST(PeerLinkUpkeep, TheWatchdogReapsAPeerThatFellSilent) {
  log::Capture capture;
  TestClock clock;
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1), std::nullopt, true, &clock);
  Node& b = cluster.add(node_uuid(2));
  Cluster::admit(a, b);
  ASSERT_TRUE(cluster.dial(a, b));
  ASSERT_TRUE(eventually([&] { return b.transport->has_link(a.id) && a.transport->last_inbound(b.id); }));
  // B's writer ends: no more pings or messages reach A, though the connection stays open.
  b.transport->link_of(a.id)->lanes->close();
  boost::asio::co_spawn(cluster.io(), reap_wedged_peers(a.transport, clock), boost::asio::detached);
  ASSERT_TRUE(eventually([&] { return clock.waiters() == 1; }));
  clock.advance(seconds(35));  // the first pass sees 35 s of silence and starts watching
  ASSERT_TRUE(eventually([&] { return clock.waiters() == 1 && clock.next_deadline() > clock.now_steady(); }));
  EXPECT_TRUE(a.transport->has_link(b.id));
  clock.advance(seconds(5));
  ASSERT_TRUE(eventually([&] { return !a.transport->has_link(b.id); }));
  EXPECT_TRUE(logged(capture, "peer inbound-silent past wedge threshold - disconnecting to force reconnect + resnapshot"));
  EXPECT_EQ(a.seen->disconnected, std::vector<Uuid>{b.id});
  a.transport->stop();
  clock.advance(seconds(5));
}

// A peer that stops reading: its lanes fill behind the socket and a Critical message finds the
// replication lane full, which disconnects it once.
TEST(PeerLinkUpkeep, AFullReplicationLaneDisconnectsThePeer) {
  log::Capture capture;
  Cluster first;
  Cluster second;  // B runs on a loop of its own, which the test blocks
  Node& a = first.add(node_uuid(1));
  Node& b = second.add(node_uuid(2));
  Cluster::admit(a, b);
  ASSERT_TRUE(first.dial(a, b));
  ASSERT_TRUE(eventually([&] { return b.transport->has_link(a.id); }));
  std::promise<void> release;
  auto released = release.get_future().share();
  boost::asio::post(second.io(), [released] { released.wait(); });

  SessionSnapshot snapshot;
  snapshot.output_history = {std::string(60'000, 'o')};
  Result<void> sent;
  int sends = 0;
  for (; sends < 5000; ++sends) {
    sent = first.run(a.transport->send_to_peer(b.id, PeerMessage::make(peer_message::SessionUpserted{snapshot})));
    if (!sent) break;
  }
  release.set_value();
  ASSERT_FALSE(sent) << "the lane never filled in " << sends << " sends";
  EXPECT_EQ(sent.error().message(), fmt::format("peer {} overloaded; disconnected", b.id.to_string()));
  EXPECT_FALSE(a.transport->has_link(b.id));
  EXPECT_TRUE(logged(capture, "critical send dropped: peer outbound channel full"));
  EXPECT_EQ(a.seen->disconnected, std::vector<Uuid>{b.id});
  EXPECT_EQ(a.transport->overload_history()[b.id], 1u);
  // The peer is still known by its closed copy, on which sends end at once.
  auto known = a.transport->known_peers();
  ASSERT_EQ(known.size(), 1u);
  auto closed = first.run(a.transport->send_on_link(known[0], PeerMessage::make(peer_message::StateSyncMark{1})));
  EXPECT_EQ(closed, PeerSendError::Closed);
}

TEST(PeerLinkUpkeep, MembershipSpreadsThroughSyncsUntilTheMeshLinks) {
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1));
  Node& b = cluster.add(node_uuid(2));
  Node& c = cluster.add(node_uuid(3));
  // A admitted B and C; B and C know only A.
  Cluster::admit(a, b);
  Cluster::admit(a, c);
  for (Node* n : {&a, &b, &c}) {
    std::weak_ptr<PeerTransport> weak = n->transport;
    auto& io = cluster.io();
    n->seen->hook = [weak, &io](const Uuid& peer, const PeerMessage& m) {
      auto transport = weak.lock();
      const auto* sync = m.get<peer_message::SyncMembership>();
      if (transport && sync) {
        boost::asio::co_spawn(io, handle_sync_membership(transport, peer, sync->records), boost::asio::detached);
      }
    };
  }
  ASSERT_TRUE(cluster.dial(b, a));
  ASSERT_TRUE(cluster.dial(c, a));
  ASSERT_TRUE(eventually([&] { return a.transport->linked_peers().size() == 2; }));
  EXPECT_FALSE(cluster.dial(b, c));
  cluster.run(sync_membership(a.transport, b.id));
  cluster.run(sync_membership(a.transport, c.id));
  ASSERT_TRUE(eventually([&] {
    return b.transport->is_admitted_member(c.key.public_key(), c.id) &&
           c.transport->is_admitted_member(b.key.public_key(), b.id);
  }));
  EXPECT_GE(b.seen->membership_changes, 1);
  auto linked = cluster.dial(b, c);
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_TRUE(eventually([&] { return c.transport->has_link(b.id); }));
  // A sync that changes nothing is not passed on.
  const int before = a.seen->membership_changes;
  cluster.run(sync_membership(b.transport, a.id));
  // A sync that is not passed on leaves no trace: its handling over the real link is given real time.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(a.seen->membership_changes, before);
}

// A tunnel that is a second TCP connection to the peer port, upgraded as a tunnel stream never
// is (a tunnel stream carries messages from its start): enough to see a link over a "tunnel:"
// address replace the direct one.
class LoopbackTunnel final : public TunnelDialer {
 public:
  LoopbackTunnel(std::uint16_t port, std::shared_ptr<const tls::ClientConfig> config)
      : port_(port), config_(std::move(config)) {}
  boost::asio::awaitable<Result<std::unique_ptr<net::WebSocket>>> open_peer_stream(
      std::string endpoint_id, std::optional<std::string> relay) override {
    {
      std::lock_guard lock(mutex);
      asked.emplace_back(endpoint_id, relay);
    }
    boost::asio::ip::tcp::socket socket(co_await boost::asio::this_coro::executor);
    const boost::asio::ip::tcp::endpoint to(boost::asio::ip::make_address("127.0.0.1"), port_);
    auto [ec] = co_await socket.async_connect(to, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return fail(ec.message());
    auto config = std::make_shared<tls::ClientConfig>(*config_);
    config->presented = std::make_shared<tls::PresentedKey>();
    std::shared_ptr<const tls::ClientConfig> per_stream = config;
    auto tcp_byte_stream_arg = net::tcp_byte_stream(std::move(socket));
    auto [tec, secured] = co_await net::start_tls_client(std::move(tcp_byte_stream_arg), per_stream);
    if (tec) co_return fail(tec.message());
    auto socket_out = std::make_unique<net::WebSocket>(std::move(secured));
    std::string host = "127.0.0.1:" + std::to_string(port_);
    if (auto wec = co_await socket_out->handshake(host, "/peer")) co_return fail(wec.message());
    co_return std::move(socket_out);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::optional<std::string>>> asked;

 private:
  std::uint16_t port_;
  std::shared_ptr<const tls::ClientConfig> config_;
};

TEST(PeerLinkUpkeep, AnAnnouncedTunnelEndpointUpgradesTheLink) {
  log::Capture capture;
  TestClock clock;
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1), std::nullopt, true, &clock);
  auto b_key = *identity::generate_identity();
  const std::string endpoint = crypto::hex32(b_key.public_key());
  Node& b = cluster.add(node_uuid(2), b_key, true, nullptr, endpoint, "https://relay.test");
  Cluster::admit(a, b);
  auto tunnel = std::make_shared<LoopbackTunnel>(b.port, a.transport->tls().client);
  a.transport->set_tunnel_dialer(tunnel);
  ASSERT_TRUE(cluster.dial(a, b));
  // B's hello named its endpoint: A records the relay and starts a loop for the tunnel address,
  // which dials once its first delay has passed.
  ASSERT_TRUE(drive(clock, [&] { return logged(capture, "peer link upgraded to Wendro Tunnel"); }));
  EXPECT_EQ(a.transport->link_of(b.id)->address, "tunnel:" + endpoint);
  EXPECT_EQ(a.transport->tunnel_relay_for(endpoint), "https://relay.test");
  {
    std::lock_guard lock(tunnel->mutex);
    ASSERT_EQ(tunnel->asked.size(), 1u);
    EXPECT_EQ(tunnel->asked[0].first, endpoint);
    EXPECT_EQ(tunnel->asked[0].second, "https://relay.test");
  }
  EXPECT_EQ(a.seen->connected.size(), 1u);  // the upgrade is no new connection
  // A direct dial while the tunnel link lives is skipped.
  ASSERT_TRUE(cluster.dial(a, b));
  EXPECT_EQ(a.transport->link_of(b.id)->address, "tunnel:" + endpoint);
}

TEST(PeerLinkUpkeep, TunnelDialRefusals) {
  Cluster cluster;
  auto key = *identity::generate_identity();
  Node& a = cluster.add(node_uuid(1), key, true, nullptr, crypto::hex32(key.public_key()));
  struct Case {
    std::string address;
    DialFailure::Kind kind;
    std::string text;
  };
  const std::string other = crypto::hex32(identity::generate_identity()->public_key());
  const std::vector<Case> cases = {
      {"tunnel:" + crypto::hex32(key.public_key()), DialFailure::Kind::SelfConnection,
       "self-connection detected for tunnel:" + crypto::hex32(key.public_key())},
      {"tunnel:ABC", DialFailure::Kind::Other, "tunnel peer address tunnel:ABC is not a node identity"},
      {"tunnel:" + other, DialFailure::Kind::Other, "tunnel dialer not available yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto dialled = cluster.run(a.transport->dial_address(c.address));
    ASSERT_FALSE(dialled);
    EXPECT_EQ(dialled.error().kind, c.kind);
    EXPECT_EQ(dialled.error().error.chain().front(), c.text);
  }
  EXPECT_TRUE(a.transport->identity_known("tunnel:", crypto::Key32{}));
  EXPECT_FALSE(a.transport->identity_known("127.0.0.1:9", crypto::Key32{}));
}

}  // namespace
}  // namespace wendro::cluster::testing
