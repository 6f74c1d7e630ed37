#pragma once
// The peer link's TLS: TLS 1.3 with raw Ed25519 keys on both sides, the client's key required,
// and the one application protocol both ends must negotiate. No authority vouches for a key:
// the link judges the proven key (pins, membership) after the handshake.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"
#include "util/tls/config.hpp"

namespace wendro::cluster {

inline constexpr std::string_view kPeerAlpn = "wendro/peer/2";

struct PeerTlsConfig {
  std::string alpn;
  std::shared_ptr<const tls::ServerConfig> server;
  // Accepts any well-formed server key: the dialler compares it with what it expects.
  std::shared_ptr<const tls::ClientConfig> client;
};

Result<PeerTlsConfig> build_peer_tls_config(const tls::Ed25519Key& identity, std::string_view alpn = kPeerAlpn);

// Success when the session negotiated exactly `expected`.
Result<void> check_peer_alpn(std::string_view expected, std::string_view negotiated);

// The server name for "host:port": brackets dropped from an IPv6 host; empty for an IP literal,
// which is never sent as a name. "peer address {} has no valid host name" otherwise.
Result<std::string> peer_tls_server_name(std::string_view address);

}  // namespace wendro::cluster
