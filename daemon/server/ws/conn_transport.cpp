/*
 * Builds the transport record for a plaintext connection and words it for messages.
 * plaintext_transport normalises the peer address first, then derives both the loopback flag and
 * the credential class from that same address, so the two agree.
 */
#include "daemon/server/ws/conn_transport.hpp"

#include "daemon/config/derived.hpp"
#include "util/net/address_text.hpp"

namespace wendro::daemon::server {
namespace ip = boost::asio::ip;

std::string peer_text(const ConnTransport& t) {
  if (!t.peer) return "unknown";
  return net::address_port_text(*t.peer, t.peer_port);
}

PlaintextClass classify_plaintext_peer(const std::optional<ip::address>& peer,
                                       const std::vector<config::IpNetwork>& networks) {
  if (!peer) return PlaintextClass::refused;
  auto address = net::unmapped(*peer);
  if (address.is_loopback()) return PlaintextClass::loopback;
  for (const auto& network : networks)
    if (network.contains(address)) return PlaintextClass::listed_network;
  return PlaintextClass::refused;
}

ConnTransport plaintext_transport(const std::optional<ip::address>& peer, std::uint16_t port,
                                  const std::vector<config::IpNetwork>& networks) {
  ConnTransport t;
  t.kind = TransportKind::plaintext;
  if (peer) t.peer = net::unmapped(*peer);
  t.peer_port = port;
  // With no readable address the flag stays false and the class comes out refused, so an unknown
  // peer gets no credential routes.
  t.loopback = t.peer && t.peer->is_loopback();
  t.plaintext = classify_plaintext_peer(t.peer, networks);
  return t;
}

std::string_view transport_kind_text(TransportKind kind) {
  switch (kind) {
    case TransportKind::tls_raw_key: return "raw_key_tls";
    case TransportKind::tls_certificate: return "certificate_tls";
    case TransportKind::plaintext: break;
  }
  return "plaintext";
}

}  // namespace wendro::daemon::server
