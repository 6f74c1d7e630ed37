#pragma once
// A client's WebSocket connection after its upgrade was admitted: the handshake, then the
// requests, until either side ends it.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/conn_transport.hpp"
#include "daemon/server/pre_auth_limiter.hpp"
#include "util/net/websocket.hpp"

namespace wendro::daemon::server {

// What every client connection shares, filled once by start-up.
struct ClientConnectionContext {};

// Runs one connection to its end. The permit counts the connection as unauthenticated; it is
// given back when the handshake ends (or with the connection).
boost::asio::awaitable<void> run_client_connection(std::shared_ptr<ClientConnectionContext> context, net::WebSocket ws,
                                                   ConnTransport transport, PreAuthPermit permit);

}  // namespace wendro::daemon::server
