#pragma once
// The "/ws" route: checks the WebSocket upgrade, refuses new connections while the daemon
// drains, admits the connection under the pre-authentication limits, upgrades it, and hands it
// to the connection loop.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "daemon/server/http/routes/router.hpp"

namespace wendro::daemon {
class PreAuthLimiter;  // daemon/server/http/pre_auth_limiter.hpp
}  // namespace wendro::daemon

namespace wendro::daemon::server {

struct ClientConnectionContext;  // daemon/server/ws/connection_loop.hpp

struct WsUpgradeInputs {
  std::shared_ptr<std::atomic<bool>> draining;
  std::shared_ptr<PreAuthLimiter> pre_auth;
  std::shared_ptr<ClientConnectionContext> context;
};

Handler websocket_upgrade_route(WsUpgradeInputs inputs);

// The status a request to "/ws" gets before any admission: 0 when it is a WebSocket upgrade,
// else 405 (not GET), 400 (an upgrade field missing or wrong) or 426 (an HTTP/1.0 connection,
// which cannot be upgraded).
unsigned upgrade_request_status(const Request& request);

}  // namespace wendro::daemon::server
