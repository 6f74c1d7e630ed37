#pragma once
// The first step of every client connection: telling TLS from plaintext by the first byte the
// client sends (a TLS handshake record begins with 22), running the TLS handshake, and
// classifying where the connection stands (ConnTransport).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "util/net/byte_stream.hpp"

namespace wendro::config {
class LivePlaintextNetworks;
}  // namespace wendro::config
namespace wendro::tls {
struct ServerConfig;
}  // namespace wendro::tls

namespace wendro::daemon::server {

class SocketStream;
class TlsConfigHolder;
struct ConnTransport;

struct ClientPortAcceptor {
  // The raw-key settings; none: plaintext only (the in-session loopback listener).
  std::shared_ptr<const tls::ServerConfig> raw_key;
  // The certificate settings for browsers (clients whose hello takes no raw key); none: raw key
  // for every TLS client.
  std::shared_ptr<TlsConfigHolder> certificate;
  // The networks plaintext is allowed from besides loopback; none: loopback only.
  std::shared_ptr<config::LivePlaintextNetworks> plaintext_networks;
  bool in_session = false;
};

struct OpenedTransport {
  std::unique_ptr<net::ByteStream> stream;
  std::shared_ptr<const ConnTransport> transport;
};

// Waits up to `first_byte` for the client to speak, then gives `handshake` to a TLS handshake.
// None when the client closed, stayed silent, or failed the handshake; the socket is closed.
boost::asio::awaitable<std::optional<OpenedTransport>> open_client_transport(const ClientPortAcceptor& acceptor,
                                                                              std::unique_ptr<SocketStream> socket,
                                                                              std::chrono::milliseconds first_byte,
                                                                              std::chrono::milliseconds handshake);

// The first byte of a TLS handshake record.
inline constexpr std::uint8_t kTlsHandshakeRecord = 0x16;

}  // namespace wendro::daemon::server
