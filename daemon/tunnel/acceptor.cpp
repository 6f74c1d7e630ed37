/*
 * Takes an incoming connection through its handshake, sorts it by negotiated protocol and remote
 * id, and serves it until it ends. Client streams, direct or relayed, are pumped into a socket,
 * wrapped as a WebSocket and given to the client loop; peer links take the same wrapping but go to
 * the peer service. Relayed HTTP has a loop of its own that starts one task per stream. Waits for
 * a hello or a first stream are bounded by the same setting, and refusals carry a short reason in
 * the close.
 */
#include "daemon/tunnel/acceptor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "daemon/tunnel/web_relay_http.hpp"
#include "tunnel/pump.hpp"
#include "tunnel/web_relay_hello.hpp"
#include "tunnel/websocket_channel.hpp"
#include "util/crypto/hex.hpp"
#include "util/log/log.hpp"
#include "util/within.hpp"

namespace wendro::daemon::tunnel {
namespace asio = boost::asio;
using log::kv;
using log::Log;
using wendro::tunnel::Connection;
using wendro::tunnel::StreamPair;
using wendro::tunnel::TunnelConnectionKind;

namespace {

const Log& logger() {
  static const Log log("wendro_daemon::tunnel");
  return log;
}

// The peer address and port are the synthetic ones derived from the remote's id, as a tunnel
// connection is not identified here by a network address.
server::ConnTransport tunnel_transport(const net::TcpEndpoint& synthetic) {
  server::ConnTransport transport;
  // The tunnel's TLS authenticated both ends; the client still signs in over the stream.
  transport.kind = server::TransportKind::tls_raw_key;
  transport.plaintext = server::PlaintextClass::encrypted;
  transport.peer = synthetic.address();
  transport.peer_port = synthetic.port();
  return transport;
}

std::string endpoint_text(const net::TcpEndpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// The client connection loop over the connection's first stream, then the graceful close.
asio::awaitable<void> serve_client(asio::any_io_executor executor, std::shared_ptr<Connection> connection,
                                   StreamPair stream, net::TcpEndpoint synthetic, PreAuthPermit permit,
                                   const TunnelAcceptServices& services) {
  auto socket = wendro::tunnel::pump_tunnel(executor, std::move(stream));
  auto ws = wendro::tunnel::tunnel_websocket(executor, std::move(socket));
  auto transport = tunnel_transport(synthetic);
  // Runs for the whole life of the client session. The services are held by reference, which works
  // because the accepting coroutine owns them and awaits this one.
  co_await services.serve_client(std::move(ws), transport, std::move(permit));
  // Comes after the loop has returned, so the close cannot cut off a session that is still
  // running.
  co_await wendro::tunnel::close_tunnel_gracefully(*connection, "done");
}

// Owns a share of the connection, so the connection stays alive for as long as this read does. The
// size limit bounds what a remote can make it collect.
asio::awaitable<Result<std::vector<std::uint8_t>>> read_hello(std::shared_ptr<Connection> connection) {
  co_return co_await connection->accept_uni_read_to_end(wendro::tunnel::kMaxWebRelayHello);
}

// The relay's hello naming its client; none (logged, the connection closed) otherwise.
asio::awaitable<std::optional<std::string>> read_web_relay_hello(std::shared_ptr<Connection> connection,
                                                                 const std::string& remote,
                                                                 std::chrono::milliseconds wait) {
  auto reading = read_hello(connection);
  auto read = co_await within(wait, std::move(reading));
  // Two layers of result: an empty outer one means the time ran out, an error in the inner one
  // means the read itself failed.
  if (!read) {
    logger().debug("web relay sent no hello in time - closing", {kv("remote", remote)});
    connection->close(0, "timeout");
    co_return std::nullopt;
  }
  if (!*read) {
    logger().debug("web relay hello not received", {kv("remote", remote), kv("error", read->error().to_string())});
    connection->close(0, "bad hello");
    co_return std::nullopt;
  }
  // A view of the received bytes, not a copy; `read` has to stay in place until parsing is done.
  std::string_view text(reinterpret_cast<const char*>((*read)->data()), (*read)->size());
  auto client = wendro::tunnel::parse_web_relay_hello(text);
  if (!client) {
    logger().debug("web relay hello refused", {kv("remote", remote), kv("error", client.error().to_string())});
    connection->close(0, "bad hello");
    co_return std::nullopt;
  }
  co_return *client;
}

// Holds the connection while one exchange runs, so its streams never outlive it.
asio::awaitable<void> exchange_on(std::shared_ptr<Connection> connection, StreamPair stream, net::TcpEndpoint client,
                                  server::RelayedExchangeServer serve, ExchangeSlot slot, PreAuthPermit permit,
                                  std::chrono::milliseconds limit) {
  co_await relay_web_http_exchange(std::move(stream), client, std::move(serve), std::move(slot), std::move(permit),
                                   limit);
  (void)connection;
}

// A web relay's HTTP exchanges, one stream each, at most four at once: a stream beyond them, or
// one the pre-auth limit refuses, is dropped unanswered. Ends "idle" once no stream came for a
// while or the connection failed; running exchanges go on in their own tasks.
asio::awaitable<void> serve_web_relay_http_streams(asio::any_io_executor executor,
                                                   std::shared_ptr<Connection> connection, net::TcpEndpoint client,
                                                   const TunnelAcceptServices& services) {
  // Shared because the running exchanges can outlast this loop, and their slots still refer to the
  // counter.
  auto in_use = std::make_shared<std::atomic<unsigned>>(0);
  for (;;) {
    // The wait starts anew for each stream, so it measures the time since the last one arrived. By
    // the defaults an exchange is limited to 30 s, well under the 120 s of idle time.
    auto stream = co_await connection->accept_bi(services.http_idle);
    if (!stream) break;
    auto slot = ExchangeSlot::try_take(in_use, kWebRelayExchangeSlots);
    // Going on with the loop destroys the stream just accepted, but the connection stays open for
    // later ones.
    if (!slot) continue;
    // The permit is taken per exchange, against the relayed client's address, and moves into the
    // task along with the slot. If it is refused, the slot goes out of scope here.
    auto permit = services.limiter->try_admit(client.address());
    if (!permit) continue;
    // Detached so that the loop can accept the next stream at once. The task gets its own copies
    // or moved values, since nothing local to this iteration survives it.
    asio::co_spawn(executor,
                   exchange_on(connection, std::move(*stream), client, services.serve_http, std::move(*slot),
                               std::move(*permit), services.exchange_timeout),
                   asio::detached);
  }
  connection->close(0, "idle");
}

}  // namespace

// A timeout closes the connection here; after any other failure it is only logged. Callers just
// return on an empty result.
asio::awaitable<std::optional<StreamPair>> await_dialer_stream(Connection& connection, std::chrono::milliseconds wait) {
  auto remote = crypto::hex32(connection.remote_id());
  auto stream = co_await connection.accept_bi(wait);
  if (stream) co_return std::move(*stream);
  // The two cases are told apart by the error's text alone, so a change of that wording would send
  // timeouts to the other branch.
  if (stream.error().to_string() == "timed out") {
    logger().debug("tunnel dialer opened no stream in time - closing", {kv("remote", remote)});
    connection.close(0, "timeout");
  } else {
    logger().debug("tunnel accept_bi failed", {kv("remote", remote), kv("error", stream.error().to_string())});
  }
  co_return std::nullopt;
}

// Takes all its arguments by value: the shared trusted list and services then live as long as this
// coroutine, including the sessions it awaits by reference.
asio::awaitable<void> accept_tunnel_connection(asio::any_io_executor executor,
                                               std::unique_ptr<wendro::tunnel::Incoming> incoming,
                                               std::shared_ptr<const wendro::tunnel::TrustedRelays> trusted,
                                               std::shared_ptr<const TunnelAcceptServices> services) {
  // There is nothing to close when the handshake fails, as no connection was handed over.
  auto accepted = co_await incoming->accept();
  if (!accepted) {
    logger().debug("tunnel handshake failed", {kv("error", accepted.error().to_string())});
    co_return;
  }
  auto connection = std::move(*accepted);
  auto remote_id = connection->remote_id();
  auto remote = crypto::hex32(remote_id);
  // The kind decides everything below: which service gets the connection, whether a hello is read
  // and when a permit is taken.
  auto sorted = wendro::tunnel::classify_tunnel_connection(connection->alpn(), remote_id, *trusted);
  switch (sorted.kind) {
    case TunnelConnectionKind::wrong_protocol:
      logger().warn("trusted web relay used the wrong protocol - connection refused",
                    {kv("remote", remote), kv("reason", sorted.reason)});
      connection->close(0, std::string(sorted.reason));
      co_return;
    case TunnelConnectionKind::refused:
      logger().debug("tunnel connection refused", {kv("remote", remote), kv("reason", sorted.reason)});
      connection->close(0, std::string(sorted.reason));
      co_return;
    case TunnelConnectionKind::tunnel: {
      // Taken before the wait for a stream, so a remote that connects and stays silent counts
      // against the limit meanwhile. No address is given here, unlike for relayed clients, which
      // are admitted under their synthetic one.
      auto permit = services->limiter->try_admit(std::nullopt);
      if (!permit) {
        logger().warn("pre-auth connection limit reached - tunnel connection rejected",
                      {kv("remote", remote), kv("limit", refusal_text(permit.error()))});
        connection->close(0, "busy");
        co_return;
      }
      auto stream = co_await await_dialer_stream(*connection, services->stream_wait);
      if (!stream) co_return;
      auto synthetic = wendro::tunnel::tunnel_client_peer_addr(remote_id);
      logger().info("tunnel client connected", {kv("remote", remote), kv("synth_peer", endpoint_text(synthetic))});
      co_await serve_client(executor, connection, std::move(*stream), synthetic, std::move(*permit), *services);
      co_return;
    }
    // Peer links take no pre-auth permit. The id proven in the handshake goes to the service with
    // the socket.
    case TunnelConnectionKind::peer: {
      if (!services->serve_peer) {
        logger().warn("peer tunnel connection but clustering is disabled - closing", {kv("remote", remote)});
        connection->close(0, "no cluster");
        co_return;
      }
      auto stream = co_await await_dialer_stream(*connection, services->stream_wait);
      if (!stream) co_return;
      logger().info("tunnel peer connected", {kv("remote", remote)});
      auto socket = wendro::tunnel::pump_tunnel(executor, std::move(*stream));
      auto ws = std::make_shared<net::WebSocket>(wendro::tunnel::tunnel_websocket(executor, std::move(socket)));
      auto served = co_await services->serve_peer(ws, remote_id);
      if (!served) {
        logger().warn("incoming tunnel peer connection failed: " + served.error().message(), {kv("remote", remote)});
      }
      co_return;
    }
    case TunnelConnectionKind::web_relay: {
      // The hello has to come first: the client it names yields the synthetic address that the
      // permit is counted against. Hello and stream each get the full wait, so with the default of
      // 10 s this can take up to 20 s.
      auto client = co_await read_web_relay_hello(connection, remote, services->stream_wait);
      if (!client) co_return;
      auto synthetic = wendro::tunnel::web_relay_client_address(remote_id, *client);
      auto permit = services->limiter->try_admit(synthetic.address());
      if (!permit) {
        // Only the first eight characters of the client's name are logged.
        logger().warn("pre-auth connection limit reached - web relay client rejected",
                      {kv("remote", remote), kv("client", client->substr(0, 8)),
                       kv("limit", refusal_text(permit.error()))});
        connection->close(0, "busy");
        co_return;
      }
      auto stream = co_await await_dialer_stream(*connection, services->stream_wait);
      if (!stream) co_return;
      logger().info("web relay client connected", {kv("remote", remote), kv("client", client->substr(0, 8)),
                                                    kv("synth_peer", endpoint_text(synthetic))});
      co_await serve_client(executor, connection, std::move(*stream), synthetic, std::move(*permit), *services);
      co_return;
    }
    // No permit is taken for the connection itself; the stream loop asks for one per exchange.
    case TunnelConnectionKind::web_relay_http: {
      // Checked before the hello is read, so a node without this service refuses at once.
      if (!services->serve_http) {
        logger().debug("tunnel connection refused", {kv("remote", remote), kv("reason", "unknown protocol")});
        connection->close(0, "unknown protocol");
        co_return;
      }
      auto client = co_await read_web_relay_hello(connection, remote, services->stream_wait);
      if (!client) co_return;
      auto synthetic = wendro::tunnel::web_relay_client_address(remote_id, *client);
      co_await serve_web_relay_http_streams(executor, connection, synthetic, *services);
      co_return;
    }
  }
}

}  // namespace wendro::daemon::tunnel
