#pragma once
// What start-up hands every authenticated client connection: the request handlers, the
// authorization gate, the initial pushes and the session claims, gathered from the features.

#include <memory>

#include "daemon/server/ws/client_session.hpp"
#include "daemon/server/ws/connection_loop.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

std::shared_ptr<server::ClientSessionServices> client_session_services(const std::shared_ptr<ServerState>& state);

// The handshake of the authentication services, then the session services above.
std::shared_ptr<server::ClientConnectionContext> client_connection_context(const std::shared_ptr<ServerState>& state);

}  // namespace wendro::daemon
