#pragma once
// A client's WebSocket connection after its upgrade was admitted: the handshake, then the
// requests, until either side ends it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/identity.hpp"
#include "daemon/server/ws/client/session.hpp"
#include "daemon/server/ws/conn_transport.hpp"
#include "daemon/server/http/pre_auth_limiter.hpp"
#include "util/net/websocket/websocket.hpp"

namespace wendro::daemon::server {

// The largest message, and frame, a signed-in client may send.
inline constexpr std::size_t kMaxClientMessageBytes = 64 * 1024 * 1024;
// Before sign-in: far above the largest sign-in message, far below what a crowd of
// unauthenticated connections could make the daemon allocate at the signed-in limit. A larger
// frame closes the connection with 1009.
inline constexpr std::size_t kMaxPreAuthMessageBytes = 64 * 1024;

// What every client connection shares, filled once by start-up.
struct ClientConnectionContext {
  // The authentication handshake: it answers the client itself, and drops a peer the failure
  // limiter has locked out before anything is read or sent. None: the connection ends.
  std::function<boost::asio::awaitable<std::optional<HandshakeOutcome>>(net::WebSocket&, const ConnTransport&,
                                                                          std::string connection_id)>
      authenticate;
  std::shared_ptr<const ClientSessionServices> session = std::make_shared<ClientSessionServices>();
  // Awaited after a successful sign-in and before the connection's first request is read:
  // start-up holds the requests back until the held sessions are back. None: served at once.
  std::function<boost::asio::awaitable<void>()> before_serving;
  // Whether before_serving would wait now (none: it may). Only then does the sign-in's answer,
  // held for the connection's first frames, go out on its own before the wait.
  std::function<bool()> serving_held;
};

// Runs one connection to its end. The permit counts the connection as unauthenticated; it is
// given back as soon as the handshake succeeds (or with the connection).
boost::asio::awaitable<void> run_client_connection(std::shared_ptr<ClientConnectionContext> context, net::WebSocket ws,
                                                   ConnTransport transport, PreAuthPermit permit);

}  // namespace wendro::daemon::server
