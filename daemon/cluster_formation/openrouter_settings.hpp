#pragma once
// `set_open_router_settings` (`save_open_router_settings`): the OpenRouter key of the whole
// cluster, stored in `[openrouter]` with the time of its change, handed to this node's OpenRouter
// agents and sent to every peer, which takes it when it is newer than its own. The answer tells
// whether a key is set and where it comes from, never the key.

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_formation/formation_services.hpp"
#include "protocol/cluster/open_router_settings.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::config {
struct DaemonConfig;
}

namespace wendro::daemon::cluster_formation {

// Whether a key is set and where it comes from: the section's key when not blank, else the
// configured OPENROUTER_API_KEY.
OpenRouterSettings openrouter_settings_of(const config::DaemonConfig& config);

// A key that is empty or white space only clears the stored one; none leaves the section as it
// is (the configuration is saved either way). `open_router_settings`, or
// `open_router_settings_error` "failed to save OpenRouter settings: ..." when the save fails.
boost::asio::awaitable<ServerMessage> save_open_router_settings(const FormationServices& services,
                                                              std::optional<std::string> api_key);
// The name the settings' replication knows the same request by.
inline boost::asio::awaitable<ServerMessage> set_openrouter_settings(const FormationServices& services,
                                                                     std::optional<std::string> api_key) {
  return save_open_router_settings(services, std::move(api_key));
}

}  // namespace wendro::daemon::cluster_formation
