#pragma once
// What start-up hands every authenticated client connection: the request handlers, the
// authorization gate, the initial pushes and the session claims, gathered from the features.

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace wendro::daemon::server {
struct ClientConnectionContext;
struct ClientSessionServices;
}  // namespace wendro::daemon::server

namespace wendro::daemon {

struct ServerState;

std::shared_ptr<server::ClientSessionServices> client_session_services(const std::shared_ptr<ServerState>& state);

// The handshake of the authentication services, then the session services above; a signed-in
// connection's requests are read once `before_serving` has ended (none: at once).
std::shared_ptr<server::ClientConnectionContext> client_connection_context(
    const std::shared_ptr<ServerState>& state, std::function<boost::asio::awaitable<void>()> before_serving = {});

}  // namespace wendro::daemon
