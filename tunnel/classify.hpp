#pragma once
// What an incoming tunnel connection is, from the application protocol the remote negotiated
// and whether the remote is a trusted web relay; and the synthetic client address a tunnel or
// relayed client gets, for the pre-auth limiter and the logs.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "util/crypto/bytes.hpp"
#include "util/net/socket_fwd.hpp"

namespace wendro::tunnel {

// The application protocols the endpoint serves.
inline constexpr std::string_view kTunnelClientAlpn = "zaph/tunnel/1";
inline constexpr std::string_view kPeerAlpn = "wendro/peer/2";
inline constexpr std::string_view kWebRelayAlpn = "wendro/web-relay/1";
inline constexpr std::string_view kWebRelayHttpAlpn = "wendro/web-relay-http/1";

// Endpoint ids are public keys, uniformly random: their first bytes are a good hash.
struct EndpointIdHash {
  std::size_t operator()(const crypto::Key32& id) const {
    std::size_t h = 0;
    std::memcpy(&h, id.data(), sizeof h);
    return h;
  }
};
using TrustedRelays = std::unordered_set<crypto::Key32, EndpointIdHash>;

enum class TunnelConnectionKind { tunnel, peer, web_relay, web_relay_http, refused, wrong_protocol };

// The kind, and for the two refusals the close reason.
struct TunnelClassification {
  TunnelConnectionKind kind;
  std::string_view reason;
  bool operator==(const TunnelClassification&) const = default;
};

// Whole-length byte comparison of the ALPN; an empty trusted set trusts nobody.
TunnelClassification classify_tunnel_connection(std::string_view alpn, const crypto::Key32& remote,
                                                const TrustedRelays& trusted_relays);

// An address in 240.0.0.0/4 with a port from 1 up, the same for the same inputs: from the
// SHA-256 of the remote's id (a tunnel client), or of the relay's id, a zero byte and the
// relayed client's id (a web relay client).
net::TcpEndpoint tunnel_client_peer_addr(const crypto::Key32& remote);
net::TcpEndpoint web_relay_client_address(const crypto::Key32& relay, std::string_view client_id);

}  // namespace wendro::tunnel
