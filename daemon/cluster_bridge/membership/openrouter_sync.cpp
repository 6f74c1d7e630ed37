#include "daemon/cluster_bridge/membership/openrouter_sync.hpp"

#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/config/derived.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/session/session_manager.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;

bool openrouter_sync_is_stale(const std::optional<config::OpenRouterSection>& held, std::int64_t incoming_updated_at) {
  return held ? incoming_updated_at <= held->updated_at : incoming_updated_at <= 0;
}

std::optional<std::string> effective_openrouter_key(const config::DaemonConfig& config) {
  if (config.openrouter && config.openrouter->api_key && !text::trim_unicode_space(*config.openrouter->api_key).empty())
    return config.openrouter->api_key;
  return config::configured_openrouter_api_key(config);
}

asio::awaitable<void> handle_openrouter_sync(ClusterBridge& services, SharedOpenRouterConfig synced) {
  std::optional<std::string> key;
  bool applied = false;
  auto saved = co_await edit_config(services, "OpenRouter config sync", [&](config::DaemonConfig& config) {
    if (openrouter_sync_is_stale(config.openrouter, synced.updated_at)) {
      bridge_log().debug("cluster bridge: ignoring stale OpenRouter config sync",
                         {kv("incoming", synced.updated_at), kv("local", config.openrouter ? config.openrouter->updated_at : 0)});
      return false;
    }
    config.openrouter = config::OpenRouterSection{.api_key = synced.api_key, .updated_at = synced.updated_at};
    key = effective_openrouter_key(config);
    applied = true;
    return true;
  });
  if (!saved) {
    // The file keeps the old section; so does the running configuration (the change is dropped
    // with the failed save), and the agents keep the key they had.
    bridge_log().warn("failed to persist synced OpenRouter config", {kv("error", saved.error().to_string())});
    co_return;
  }
  if (!applied) co_return;
  if (services.sessions) services.sessions->set_openrouter_api_key(std::move(key));
  bridge_log().info("cluster bridge: applied synced OpenRouter config", {kv("updated_at", synced.updated_at)});
}

}  // namespace wendro::daemon::cluster_bridge
