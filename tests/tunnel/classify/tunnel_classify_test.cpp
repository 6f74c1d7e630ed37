// The sorting of incoming tunnel connections, and the synthetic client addresses, checked
// against SHA-256 computed here with OpenSSL.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <openssl/sha.h>

#include "tunnel/classify.hpp"

namespace wendro::tunnel {
namespace {

using Kind = TunnelConnectionKind;

crypto::Key32 key_of(std::uint8_t fill) {
  crypto::Key32 key{};
  key.fill(fill);
  key[31] = static_cast<std::uint8_t>(~fill);
  return key;
}

TEST(TunnelClassify, TheNineRows) {
  const auto relay = key_of(0x11);
  const auto stranger = key_of(0x22);
  const TrustedRelays trusted{relay};
  struct Case {
    std::string_view alpn;
    bool from_relay;
    TunnelClassification expected;
  };
  const Case cases[] = {
      {"zaph/tunnel/1", false, {Kind::tunnel, {}}},
      {"zaph/tunnel/1", true, {Kind::wrong_protocol, "web relays must use the web relay protocol"}},
      {"wendro/peer/2", false, {Kind::peer, {}}},
      {"wendro/peer/2", true, {Kind::wrong_protocol, "web relays are not cluster peers"}},
      {"wendro/web-relay/1", true, {Kind::web_relay, {}}},
      {"wendro/web-relay/1", false, {Kind::refused, "untrusted web relay"}},
      {"wendro/web-relay-http/1", true, {Kind::web_relay_http, {}}},
      {"wendro/web-relay-http/1", false, {Kind::refused, "untrusted web relay"}},
      {"h3", false, {Kind::refused, "unknown protocol"}},
      {"h3", true, {Kind::refused, "unknown protocol"}},
      // Whole-length comparison: a prefix, a longer name or another case is unknown.
      {"wendro/peer/", false, {Kind::refused, "unknown protocol"}},
      {std::string_view("wendro/peer/2\0", 14), false, {Kind::refused, "unknown protocol"}},
      {"Wendro/peer/2", false, {Kind::refused, "unknown protocol"}},
      {"", false, {Kind::refused, "unknown protocol"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.alpn) + (c.from_relay ? " from the relay" : " from a stranger"));
    EXPECT_EQ(classify_tunnel_connection(c.alpn, c.from_relay ? relay : stranger, trusted), c.expected);
  }
}

TEST(TunnelClassify, AnEmptyTrustedSetTrustsNobody) {
  EXPECT_EQ(classify_tunnel_connection(kWebRelayAlpn, key_of(0), {}),
            (TunnelClassification{Kind::refused, "untrusted web relay"}));
  EXPECT_EQ(classify_tunnel_connection(kPeerAlpn, key_of(0), {}).kind, Kind::peer);
}

net::TcpEndpoint expected_address(const std::vector<std::uint8_t>& input) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(input.data(), input.size(), d);
  boost::asio::ip::address_v4::bytes_type octets{static_cast<unsigned char>(d[0] | 0xF0), d[1], d[2], d[3]};
  unsigned port = d[4] * 256u + d[5];
  return {boost::asio::ip::address_v4(octets), static_cast<std::uint16_t>(port == 0 ? 1 : port)};
}

TEST(TunnelClassify, SyntheticAddressesFollowTheDigest) {
  for (std::uint8_t fill : {0x00, 0x01, 0x7f, 0xff}) {
    auto remote = key_of(fill);
    std::vector<std::uint8_t> id(remote.begin(), remote.end());
    auto tunnel = tunnel_client_peer_addr(remote);
    EXPECT_EQ(tunnel, expected_address(id));
    EXPECT_EQ(tunnel, tunnel_client_peer_addr(remote)) << "stable for the same remote";
    EXPECT_GE(tunnel.address().to_v4().to_bytes()[0], 240);
    EXPECT_GE(tunnel.port(), 1);

    for (const std::string& client : {std::string("a"), std::string("0123456789abcdef"), std::string(64, 'f')}) {
      auto input = id;
      input.push_back(0);
      input.insert(input.end(), client.begin(), client.end());
      auto relayed = web_relay_client_address(remote, client);
      EXPECT_EQ(relayed, expected_address(input)) << client;
      EXPECT_NE(relayed, tunnel) << "the relayed client's address depends on its client id";
      EXPECT_GE(relayed.address().to_v4().to_bytes()[0], 240);
    }
  }
  EXPECT_NE(web_relay_client_address(key_of(5), "ab"), web_relay_client_address(key_of(5), "abc"));
}

// A digest whose port bytes are 0 gives port 1: searched for among client ids, since the
// digest cannot be chosen.
TEST(TunnelClassify, PortZeroBecomesOne) {
  auto relay = key_of(9);
  std::vector<std::uint8_t> base(relay.begin(), relay.end());
  base.push_back(0);
  for (unsigned i = 0; i < 1u << 20; ++i) {
    auto client = std::to_string(i);
    auto input = base;
    input.insert(input.end(), client.begin(), client.end());
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(input.data(), input.size(), d);
    if (d[4] != 0 || d[5] != 0) continue;
    EXPECT_EQ(web_relay_client_address(relay, client).port(), 1) << client;
    return;
  }
  GTEST_SKIP() << "no client id with a zero port among the first 2^20";
}

}  // namespace
}  // namespace wendro::tunnel
