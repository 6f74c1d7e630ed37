/*
 * Builds the server and client TLS settings of a peer link from one identity key and one protocol
 * name, checks after the handshake that this protocol was agreed, and derives the server name from
 * a peer's address.
 */
#include "cluster/link/peer_tls.hpp"

#include <boost/asio/ip/address.hpp>

namespace wendro::cluster {

Result<PeerTlsConfig> build_peer_tls_config(const tls::Ed25519Key& identity, std::string_view alpn) {
  if (alpn.empty()) return fail("the peer ALPN must not be empty");
  PeerTlsConfig out;
  out.alpn = std::string(alpn);
  auto server = tls::server_tls_config(identity, /*require_client_key=*/true, {out.alpn});
  if (!server) return std::unexpected(server.error());
  out.server = std::move(*server);
  auto client = tls::client_tls_config(std::nullopt, identity, {out.alpn});
  if (!client) return std::unexpected(client.error());
  out.client = std::move(client->config);
  return out;
}

// An empty negotiated name fails even if the expected one is empty too.
Result<void> check_peer_alpn(std::string_view expected, std::string_view negotiated) {
  if (!negotiated.empty() && negotiated == expected) return {};
  return failf("peer TLS session did not negotiate the {} protocol", expected);
}

Result<std::string> peer_tls_server_name(std::string_view address) {
  std::string_view host = address;
  // Splits at the last colon, so the colons inside a bracketed IPv6 host survive: "[::1]:7000"
  // gives "[::1]", and the next step strips it to "::1".
  if (auto colon = address.rfind(':'); colon != std::string_view::npos) host = address.substr(0, colon);
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(std::string(host), ec);
  if (!ec) return std::string(host);
  bool valid = !host.empty() && host.size() <= 253;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    valid = valid && ok;
  }
  if (!valid || host.front() == '.' || host.front() == '-') return failf("peer address {} has no valid host name", address);
  return std::string(host);
}

}  // namespace wendro::cluster
