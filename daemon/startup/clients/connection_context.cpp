// The handshake every client connection starts with (daemon/startup/clients/connections.hpp): on its own,
// since its coroutine is most of what the connection context compiles.

#include "daemon/startup/clients/connections.hpp"

#include <optional>
#include <string>
#include <utility>

#include "daemon/auth/auth_services.hpp"
#include "daemon/auth/handshake.hpp"
#include "daemon/server/ws/connection_loop.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

std::shared_ptr<server::ClientConnectionContext> client_connection_context(
    const std::shared_ptr<ServerState>& state, std::function<asio::awaitable<void>()> before_serving) {
  auto context = std::make_shared<server::ClientConnectionContext>();
  context->before_serving = std::move(before_serving);
  context->session = client_session_services(state);
  // Taken out of the state so that the handler below owns a share of the authentication services,
  // which it passes on by reference, without holding the whole state itself.
  std::shared_ptr<const AuthServices> auth = state->auth;
  context->authenticate = [auth](net::WebSocket& ws, const server::ConnTransport& transport,
                                 std::string connection_id) -> asio::awaitable<std::optional<HandshakeOutcome>> {
    // No authentication services means no outcome, and the socket is left untouched.
    if (!auth) co_return std::nullopt;
    HandshakePeer peer{.address = transport.peer,
                       .encrypted = transport.encrypted(),
                       .loopback = transport.loopback,
                       .in_session = transport.in_session};
    // Awaited here rather than handed back as a task, so that `peer`, a local of this coroutine,
    // stays alive until the handshake has ended.
    co_return co_await run_auth_handshake(ws, peer, *auth, std::move(connection_id));
  };
  return context;
}

}  // namespace wendro::daemon
