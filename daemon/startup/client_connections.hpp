#pragma once
// What start-up hands every authenticated client connection: the request handlers, the
// authorization gate, the initial pushes and the session claims, gathered from the features.

#include <memory>

#include "daemon/server/client_session.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

std::shared_ptr<server::ClientSessionServices> client_session_services(const std::shared_ptr<ServerState>& state);

}  // namespace wendro::daemon
