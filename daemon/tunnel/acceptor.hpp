#pragma once
// One incoming tunnel connection from its handshake to its end: sorted by the protocol the
// remote negotiated and whether it is a trusted web relay, then refused, or served as a client
// connection (over the connection's first stream), a peer link, or a client relayed by a web
// relay, or a web relay's HTTP exchanges (each in a task of its own). Client connections and
// exchanges take a pre-auth permit first, as on the client port.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/server/http/pre_auth_limiter.hpp"
#include "daemon/server/http/relayed_exchange.hpp"
#include "daemon/server/ws/conn_transport.hpp"
#include "tunnel/classify.hpp"
#include "tunnel/transport/p2p_transport.hpp"
#include "util/net/websocket/websocket.hpp"

namespace wendro::daemon::tunnel {

// What the acceptor hands its connections to: the daemon's, or a test's.
struct TunnelAcceptServices {
  std::shared_ptr<PreAuthLimiter> limiter;
  // The client connection loop, to its end.
  std::function<boost::asio::awaitable<void>(net::WebSocket, server::ConnTransport, PreAuthPermit)> serve_client;
  // A peer link whose remote proved `remote` in the handshake; none while clustering is off.
  std::function<boost::asio::awaitable<Result<void>>(std::shared_ptr<net::WebSocket>, crypto::Key32 remote)> serve_peer;
  // One watch API exchange relayed by a web relay; none leaves such connections refused.
  server::RelayedExchangeServer serve_http;
  // How long the remote has to open its first stream, and to send a web relay's hello.
  std::chrono::milliseconds stream_wait = std::chrono::seconds(10);
  // A web relay HTTP connection ends after this long without a new exchange; an exchange may
  // take this long.
  std::chrono::milliseconds http_idle = std::chrono::seconds(120);
  std::chrono::milliseconds exchange_timeout = std::chrono::seconds(30);
};

boost::asio::awaitable<void> accept_tunnel_connection(boost::asio::any_io_executor executor,
                                                      std::unique_ptr<wendro::tunnel::Incoming> incoming,
                                                      std::shared_ptr<const wendro::tunnel::TrustedRelays> trusted,
                                                      std::shared_ptr<const TunnelAcceptServices> services);

// The remote's first bidirectional stream; none (logged, and closed "timeout" when it did not
// come in time) otherwise.
boost::asio::awaitable<std::optional<wendro::tunnel::StreamPair>> await_dialer_stream(
    wendro::tunnel::Connection& connection, std::chrono::milliseconds wait);

}  // namespace wendro::daemon::tunnel
