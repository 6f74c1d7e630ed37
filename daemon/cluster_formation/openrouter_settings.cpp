/*
 * Turns the stored configuration into the OpenRouter settings answer, and carries a new key
 * through to its users. A save runs in a fixed order: the section is changed and saved, the
 * resulting key goes to the local callback, the section goes to the peers, and the answer is built
 * from the installed configuration. A failure of the change or of its save ends the run before the
 * key is handed on.
 */
#include "daemon/cluster_formation/openrouter_settings.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/membership/openrouter_sync.hpp"
#include "daemon/cluster_formation/config_change.hpp"
#include "daemon/config/derived.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "protocol/server_message/open_router.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::cluster_formation {

namespace asio = boost::asio;
namespace pm = peer_message;
namespace sm = server_message;

OpenRouterSettings openrouter_settings_of(const config::DaemonConfig& config) {
  const bool configured = config.openrouter && config.openrouter->api_key &&
                          !text::trim_unicode_space(*config.openrouter->api_key).empty();
  // The section wins when both sources hold a key, so clearing the stored key can still answer
  // with api_key_set true, now from Environment.
  if (configured) return {.api_key_set = true, .api_key_source = ApiKeySource::Config};
  if (config::configured_openrouter_api_key(config)) return {.api_key_set = true, .api_key_source = ApiKeySource::Environment};
  return {.api_key_set = false, .api_key_source = std::nullopt};
}

asio::awaitable<ServerMessage> save_open_router_settings(const FormationServices& services, std::optional<std::string> api_key) {
  std::optional<config::OpenRouterSection> section;
  auto changed = change_config(services, history::daemon_change_origin(), [&](config::DaemonConfig& config) -> Result<void> {
    if (api_key) {
      if (!config.openrouter) config.openrouter.emplace();
      const bool blank = text::trim_unicode_space(*api_key).empty();
      // Trimming only decides whether the key is blank: "  " stores none, while " k " is stored
      // with its spaces.
      config.openrouter->api_key = blank ? std::nullopt : api_key;
      // The stamp moves only when a key was given, so a request without one broadcasts the section
      // under its old time and does not look newer to peers.
      config.openrouter->updated_at = services.now_ms();
    }
    // Copied out for the broadcast below; it stays empty when the configuration has no such
    // section, and then nothing is sent.
    section = config.openrouter;
    return {};
  });
  if (!changed) co_return ServerMessage::make(sm::OpenRouterSettingsError{"failed to save OpenRouter settings: " + changed.error().message()});
  if (!changed->saved)
    co_return ServerMessage::make(
        sm::OpenRouterSettingsError{"failed to save OpenRouter settings: " + changed->saved.error().message()});
  const auto& config = *changed->installed;
  if (services.set_openrouter_key) services.set_openrouter_key(cluster_bridge::effective_openrouter_key(config));
  if (auto node = services.running_node(); node && section) {
    PeerMessage sync = PeerMessage::make(pm::SyncOpenRouterConfig{{.api_key = section->api_key, .updated_at = section->updated_at}});
    co_await node->transport().broadcast_to_peers(std::move(sync));
  }
  co_return ServerMessage::make(sm::OpenRouterSettings{openrouter_settings_of(config)});
}

}  // namespace wendro::daemon::cluster_formation
