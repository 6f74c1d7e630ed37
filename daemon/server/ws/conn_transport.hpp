#pragma once
// What a client connection arrived over: raw-key TLS (native clients), certificate TLS
// (browsers) or plaintext, from which address, and whether plaintext from there may reach the
// routes that carry credentials. Fixed when the connection is accepted; every request and the
// WebSocket connection that follows carry it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace wendro::config {
struct IpNetwork;
}  // namespace wendro::config

namespace wendro::daemon::server {

enum class TransportKind {
  tls_raw_key,      // TLS 1.3 presenting the node's Ed25519 key
  tls_certificate,  // TLS with the configured certificate (browsers)
  plaintext,
};

// Where a plaintext connection stands; `encrypted` for TLS.
enum class PlaintextClass {
  encrypted,
  loopback,        // from this machine: always allowed
  listed_network,  // from a network in [transport] plaintext_networks
  refused,         // from anywhere else: credential routes are refused
};

struct ConnTransport {
  TransportKind kind = TransportKind::plaintext;
  // The remote address, IPv4-mapped IPv6 given as IPv4; none when it could not be read.
  std::optional<boost::asio::ip::address> peer;
  std::uint16_t peer_port = 0;
  bool loopback = false;  // the peer is a loopback address
  PlaintextClass plaintext = PlaintextClass::refused;
  bool in_session = false;  // accepted on the in-session loopback listener

  bool encrypted() const { return kind != TransportKind::plaintext; }
  // Credentials may travel over this connection: TLS, or plaintext that never left the machine.
  bool tls_or_loopback() const { return encrypted() || loopback; }
  // Plaintext from another machine (allowed or not).
  bool plaintext_not_loopback() const { return !encrypted() && !loopback; }
  // Routes that carry credentials may be served.
  bool credential_routes_allowed() const { return plaintext != PlaintextClass::refused; }
};

// The peer's address and port ("[::1]:47393", "127.0.0.1:5000"), "unknown" when there is none.
std::string peer_text(const ConnTransport& transport);

// Where plaintext from `peer` stands, given the listed networks.
PlaintextClass classify_plaintext_peer(const std::optional<boost::asio::ip::address>& peer,
                                       const std::vector<config::IpNetwork>& networks);

// A plaintext connection's transport from its peer.
ConnTransport plaintext_transport(const std::optional<boost::asio::ip::address>& peer, std::uint16_t port,
                                  const std::vector<config::IpNetwork>& networks);

std::string_view transport_kind_text(TransportKind kind);  // "raw_key_tls", "certificate_tls", "plaintext"

}  // namespace wendro::daemon::server
