// Bad input on the peer port, sent byte by byte by the raw dialler: each gets its exact
// refusal, and the node keeps serving the peer it admitted.

#include <gtest/gtest.h>

#include <fstream>

#include "cluster/node/cluster_node.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "tests/cluster/peer_link/link_fixture.hpp"
#include "tests/tools/peer_raw/raw_peer.hpp"
#include "util/log/capture.hpp"

namespace wendro::cluster::testing {
namespace {

using peer_raw::client_frame;
using peer_raw::RawOptions;

std::size_t rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  return 0;
}

struct PortFixture {
  log::Capture capture;
  Cluster cluster;
  Node& a = cluster.add(node_uuid(1));
  Node& b = cluster.add(node_uuid(2));
  PortFixture() {
    Cluster::admit(a, b);
    EXPECT_TRUE(cluster.dial(a, b));
    EXPECT_TRUE(eventually([&] { return !b.transport->linked_peers().empty(); }));
  }
  // From a source of its own: 127.0.0.1 is A's, a known source that is never counted.
  peer_raw::RawResult send(RawOptions options) {
    options.source_ip = "127.0.0.9";
    return cluster.run(peer_raw::raw_exchange(b.port, std::move(options)));
  }
  bool logged(std::string_view text) {
    return eventually([&] { return capture.text().find(text) != std::string::npos; }, std::chrono::seconds(5));
  }
  // A still serves B.
  void still_serving() {
    const auto before = b.seen->messages.size();
    ASSERT_TRUE(cluster.run(a.transport->send_to_peer(b.id, PeerMessage::make(peer_message::PeerRenameNode{"x"}))));
    EXPECT_TRUE(b.seen->wait([&](Recorded& r) { return r.messages.size() > before; }));
  }
};

TEST(PeerPort, BadInputGetsItsExactRefusal) {
  PortFixture f;
  auto key = *identity::generate_identity();
  auto hello_of = [](Uuid id) { return *write_peer_message(PeerMessage::make(peer_message::PeerHello{id, {}})); };
  const std::string piece(65'535, 'x');
  std::vector<std::string> oversized = {client_frame(1, piece, true)};
  for (int i = 0; i < 4; ++i) oversized.push_back(client_frame(0, piece, true));

  struct Case {
    const char* name;
    RawOptions options;
    const char* logged;     // the failure the port logs for it
    const char* answer;     // a text frame the dialler reads back, if any
    const char* failed;     // the dialler's failing step, if any
  };
  std::vector<Case> cases = {
      {"wrong protocol id", RawOptions{.alpn = "http/1.1", .key = key},
       "rejected: peer TLS session did not negotiate the wendro/peer/2 protocol", nullptr, "tls"},
      // TLS 1.3 ends the client's handshake before the server judges its certificate.
      {"no client key", RawOptions{}, "presented no Ed25519 client key", nullptr, nullptr},
      {"garbage hello", RawOptions{.key = key, .frames = {client_frame(1, "{")}},
       "rejected: hello is not a peer message (Eof error at column 1)", nullptr, nullptr},
      {"binary first frame", RawOptions{.key = key, .frames = {client_frame(2, "x")}},
       "rejected: hello is not a text frame", nullptr, nullptr},
      {"ping before the hello", RawOptions{.key = key, .frames = {client_frame(9, "p")}},
       "rejected: hello is not a text frame", nullptr, nullptr},
      {"another kind first", RawOptions{.key = key, .frames = {client_frame(1, R"({"type":"state_sync_mark","mark":1})")}},
       "rejected: first message is not a PeerHello", nullptr, nullptr},
      {"hello for another cluster", RawOptions{.key = key, .frames = {client_frame(1, hello_of(node_uuid(7)))}},
       "rejected: not a cluster member (node aaaaaaaa-0000-4000-8000-000000000007)",
       // The refusal tells a stranger why, not whom it reached.
       R"("node_id":"00000000-0000-0000-0000-000000000000","success":false,"message":"not a cluster member")",
       nullptr},
      {"client protocol on the peer port", RawOptions{.key = key, .frames = {client_frame(1, R"({"type":"auth"})")}},
       "client-protocol auth message on peer port from", R"({"code":"wrong_port","message":"this is the peer-to-peer port (listening on :)",
       nullptr},
      {"more than the pre-auth budget", RawOptions{.key = key, .frames = oversized},
       "oversized or malformed hello (peer sent more than the pre-auth budget before its handshake was accepted (budget "
       "262144 bytes))",
       nullptr, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = f.send(c.options);
    if (c.failed) {
      EXPECT_TRUE(got.failed.starts_with(c.failed)) << got.failed;
    }
    EXPECT_TRUE(f.logged(c.logged)) << f.capture.text();
    if (c.answer) {
      auto texts = peer_raw::server_texts(got.received);
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_NE(texts[0].find(c.answer), std::string::npos) << texts[0];
    }
    EXPECT_TRUE(got.closed || !got.failed.empty());
  }
  // The binary frame and the ping each failed on their own.
  std::size_t not_text = 0;
  for (const auto& line : f.capture.messages()) not_text += line.find("rejected: hello is not a text frame") != std::string::npos;
  EXPECT_EQ(not_text, 2u);
  f.still_serving();
}

TEST(PeerPort, PlaintextDialGetsThe426Reply) {
  PortFixture f;
  auto got = f.send(RawOptions{.plaintext = "GET / HTTP/1.1\r\nHost: peer\r\n\r\n"});
  const std::string body = "this peer port requires TLS (Wendro 1.15.71); update the dialing node\n";
  ASSERT_EQ(body.size(), 70u);
  EXPECT_EQ(got.received, upgrade_required_reply());
  EXPECT_TRUE(got.received.starts_with("HTTP/1.1 426 Upgrade Required\r\n"));
  EXPECT_TRUE(got.received.ends_with("Content-Length: 70\r\n\r\n" + body));
  EXPECT_TRUE(got.closed);
  EXPECT_TRUE(f.logged("rejected: plaintext peer dial (older Wendro version) (failure 1 of 10 allowed per 60s)"));
}

TEST(PeerPort, AThousandStrangersAreBoundedAndTheAdmittedPeerIsServed) {
  PortFixture f;
  const auto rss_before = rss_kib();
  std::vector<std::future<peer_raw::RawResult>> strangers;
  for (int i = 0; i < 1000; ++i) {
    RawOptions s;
    s.source_ip = fmt::format("127.1.{}.{}", i / 250, i % 250 + 1);
    s.plaintext = "";  // connects and says nothing
    s.wait = std::chrono::milliseconds(5000);
    strangers.push_back(boost::asio::co_spawn(f.cluster.io(), peer_raw::raw_exchange(f.b.port, s), boost::asio::use_future));
  }
  // While they hang on, the peer that was admitted is served.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(f.b.transport->admission()->pending_total(), kMaxPendingHandshakes);
  f.still_serving();
  int refused_at_once = 0;
  for (auto& s : strangers) refused_at_once += s.get().closed;
  const auto rss_after = rss_kib();
  EXPECT_GE(refused_at_once, 1000 - static_cast<int>(kMaxPendingHandshakes));
  EXPECT_TRUE(f.logged("refusing inbound peer connection"));
  EXPECT_TRUE(f.logged("refusal=\"too many pending peer handshakes\""));
  std::printf("1000 strangers: %d refused at once, RSS %zu KiB -> %zu KiB\n", refused_at_once, rss_before, rss_after);
  EXPECT_LT(rss_after - std::min(rss_after, rss_before), 64u * 1024);
}

// Nodes of one host dial a node as soon as its peer port opens, which is a moment before its
// own dial loops start: the roster's addresses make the source known from the start, so that
// their dials meet the known nodes' cap and not a stranger's (a refused dial backs off 10 s).
TEST(PeerPort, TheRostersHostIsKnownBeforeTheDialsStart) {
  struct Case {
    const char* name;
    std::size_t roster_nodes;  // roster entries on the dialling host
    int refused;
  };
  constexpr int kDials = 12;
  for (const Case& c : {Case{"a stranger", 0, kDials - static_cast<int>(kMaxPendingPerSource)},
                        Case{"the roster's host", 5, 0}}) {
    SCOPED_TRACE(c.name);
    Cluster cluster;
    ClusterNodeOptions options;
    for (std::size_t i = 0; i < c.roster_nodes; ++i)
      options.configured_peers.push_back({.node_id = node_uuid(10 + static_cast<int>(i)),
                                          .addresses = {fmt::format("127.0.0.9:{}", 9300 + i)}});
    auto node = ClusterNode::create(cluster.io().get_executor(),
                                    {node_uuid(1), *identity::generate_identity(), Uuid::v4(), NodeMetadata{}},
                                    std::move(options));
    ASSERT_TRUE(node);
    // The port is open; the node is not started, so no dial loop runs.
    const auto port = (*node)->transport().start_peer_server({boost::asio::ip::make_address("127.0.0.1"), 0});
    ASSERT_TRUE(port);
    std::vector<std::future<peer_raw::RawResult>> dials;
    for (int i = 0; i < kDials; ++i) {
      RawOptions s;
      s.source_ip = "127.0.0.9";
      s.plaintext = "";  // holds its pending slot, saying nothing
      s.wait = std::chrono::milliseconds(1500);
      dials.push_back(boost::asio::co_spawn(cluster.io(), peer_raw::raw_exchange(*port, s), boost::asio::use_future));
    }
    int refused = 0;
    for (auto& d : dials) refused += d.get().closed;
    EXPECT_EQ(refused, c.refused);
    (*node)->transport().stop();
  }
}

// Garbage where TLS should start is a failed handshake like any other: counted, so that the
// source is blocked after ten, and logged once a minute rather than once a connection.
TEST(PeerPort, GarbageTlsIsCountedAndItsLogThrottled) {
  PortFixture f;
  for (int i = 0; i < 30; ++i) {
    auto got = f.send(RawOptions{.plaintext = std::string("\x16\x03\x01\x00\x05garbage-not-a-client-hello", 31)});
    (void)got;
  }
  EXPECT_TRUE(f.logged("blocking peer source after repeated failed handshakes"));
  EXPECT_TRUE(f.logged("rejected: TLS handshake failed"));
  EXPECT_TRUE(f.b.transport->admission()->blocked(source_key_for({boost::asio::ip::make_address("127.0.0.9"), 0}),
                                                  std::chrono::steady_clock::now()));
  std::size_t warned = 0;
  for (const auto& line : f.capture.lines())
    warned += line.level == log::Level::warn && line.line.find("incoming peer connection failed") != std::string::npos;
  EXPECT_LE(warned, 1u) << f.capture.text();
  f.still_serving();
}

}  // namespace
}  // namespace wendro::cluster::testing
