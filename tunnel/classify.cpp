#include "tunnel/classify.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <vector>

#include "util/crypto/hash.hpp"

namespace wendro::tunnel {
namespace {

using Kind = TunnelConnectionKind;

net::TcpEndpoint address_from_digest(const crypto::Key32& d) {
  // Setting the top four bits puts the first octet in 240 to 255: 0x0A becomes 0xFA, 250.
  boost::asio::ip::address_v4::bytes_type octets{static_cast<unsigned char>(d[0] | 0xF0), d[1], d[2], d[3]};
  // High byte first: 0x1F and 0x90 give 8080. A result of 0 is replaced by 1 below.
  auto port = static_cast<std::uint16_t>(d[4] << 8 | d[5]);
  return {boost::asio::ip::address_v4(octets), port == 0 ? std::uint16_t{1} : port};
}

}  // namespace

TunnelClassification classify_tunnel_connection(std::string_view alpn, const crypto::Key32& remote,
                                                const TrustedRelays& trusted_relays) {
  bool trusted = trusted_relays.contains(remote);
  if (alpn == kTunnelClientAlpn) {
    return trusted ? TunnelClassification{Kind::wrong_protocol, "web relays must use the web relay protocol"}
                   : TunnelClassification{Kind::tunnel, {}};
  }
  if (alpn == kPeerAlpn) {
    return trusted ? TunnelClassification{Kind::wrong_protocol, "web relays are not cluster peers"}
                   : TunnelClassification{Kind::peer, {}};
  }
  if (alpn == kWebRelayAlpn) {
    return trusted ? TunnelClassification{Kind::web_relay, {}}
                   : TunnelClassification{Kind::refused, "untrusted web relay"};
  }
  if (alpn == kWebRelayHttpAlpn) {
    return trusted ? TunnelClassification{Kind::web_relay_http, {}}
                   : TunnelClassification{Kind::refused, "untrusted web relay"};
  }
  return {Kind::refused, "unknown protocol"};
}

net::TcpEndpoint tunnel_client_peer_addr(const crypto::Key32& remote) {
  return address_from_digest(crypto::sha256({remote.data(), remote.size()}));
}

net::TcpEndpoint web_relay_client_address(const crypto::Key32& relay, std::string_view client_id) {
  std::vector<std::uint8_t> input(relay.begin(), relay.end());
  // Even with an empty client id this byte makes the input differ from the bare key hashed for a
  // tunnel client.
  input.push_back(0);
  input.insert(input.end(), client_id.begin(), client_id.end());
  return address_from_digest(crypto::sha256(input));
}

}  // namespace wendro::tunnel
