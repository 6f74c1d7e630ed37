#pragma once
// The routes the server core answers itself: "/health", "/identify" and the "/ws" stand-in.

#include <optional>
#include <string>
#include <string_view>

#include "daemon/server/http/routes/router.hpp"

namespace wendro::daemon::server {

Handler health_route();
// {"identity": the node's key, "name": the configured display name else the host name, or
// null, "version": this build's}.
Handler identify_route(const RouterState& state);
// Until the upgrade is built: 503 while the daemon drains, else 501.
Handler ws_stand_in_route(const RouterState& state);

// The machine's host name, invalid UTF-8 replaced; none when it cannot be read.
std::optional<std::string> machine_host_name();
// The "/identify" body.
std::string identify_body(std::string_view identity_hex, const std::optional<std::string>& name);

}  // namespace wendro::daemon::server
