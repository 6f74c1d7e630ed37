/*
 * Sorts a newly accepted client socket into plaintext or TLS and returns a stream ready for use,
 * with a record of how the connection stands. It peeks at one byte under a first deadline, then
 * either passes the socket on as it is or runs the handshake under a second deadline. Both
 * successful paths clear the deadline before handing the stream over.
 */
#include "daemon/server/http/tls/client_port_acceptor.hpp"

#include "daemon/config/live_targets.hpp"
#include "daemon/server/http/tls/holder.hpp"
#include "daemon/server/ws/conn_transport.hpp"
#include "daemon/server/ws/socket_stream.hpp"
#include "util/clock.hpp"
#include "util/net/address_text.hpp"

#include "daemon/core/logging.hpp"
#include "util/net/transports.hpp"

namespace wendro::daemon::server {

namespace {
const Log& acceptor_log() {
  static const Log log("wendro_daemon::server");
  return log;
}
}  // namespace

boost::asio::awaitable<std::optional<OpenedTransport>> open_client_transport(const ClientPortAcceptor& acceptor,
                                                                              std::unique_ptr<SocketStream> socket,
                                                                              std::chrono::milliseconds first_byte,
                                                                              std::chrono::milliseconds handshake) {
  auto remote = socket->remote();
  std::optional<boost::asio::ip::address> peer;
  if (remote) peer = net::unmapped(remote->address());
  const std::uint16_t port = remote ? remote->port() : 0;
  const auto networks = acceptor.plaintext_networks ? acceptor.plaintext_networks->get() : std::vector<config::IpNetwork>{};

  socket->expires_at(wendro::Clock::real().now_steady() + first_byte);
  // Peeking leaves the byte in the stream, since the TLS handshake or the plaintext reader still
  // needs it.
  auto first = co_await socket->peek_first_byte();
  if (!first) {
    socket->close();
    co_return std::nullopt;
  }

  auto transport = std::make_shared<ConnTransport>(plaintext_transport(peer, port, networks));
  transport->in_session = acceptor.in_session;
  // Without raw-key settings even a TLS first byte takes the plaintext path, whatever certificate
  // is set.
  if (*first != kTlsHandshakeRecord || !acceptor.raw_key) {
    socket->expires_at(std::nullopt);
    co_return OpenedTransport{std::move(socket), std::move(transport)};
  }

  socket->expires_at(wendro::Clock::real().now_steady() + handshake);
  tls::ServerChoice choice{.raw_key = acceptor.raw_key,
                           .certificate = acceptor.certificate ? acceptor.certificate->get() : nullptr};
  // The socket's ownership moves into the handshake here, so the code below must use
  // accepted.stream and not socket.
  auto accepted = co_await net::start_tls_server(std::move(socket), std::move(choice));
  if (accepted.ec) {
    acceptor_log().debug("client TLS handshake failed",
                         {kv("peer", peer ? peer->to_string() : std::string("unknown")), kv("error", accepted.ec.message())});
    co_return std::nullopt;
  }
  accepted.stream->expires_at(std::nullopt);
  // The record was filled in as plaintext above; both fields must be replaced now that the stream
  // is encrypted.
  transport->kind = accepted.certificate ? TransportKind::tls_certificate : TransportKind::tls_raw_key;
  transport->plaintext = PlaintextClass::encrypted;
  co_return OpenedTransport{std::move(accepted.stream), std::move(transport)};
}

}  // namespace wendro::daemon::server
