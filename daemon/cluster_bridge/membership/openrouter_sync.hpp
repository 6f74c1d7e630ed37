#pragma once
// The OpenRouter configuration belongs to the whole cluster: a newer one from a peer replaces
// this node's `[openrouter]` section, is saved, and its key becomes the one this node's
// OpenRouter agents use. The key is a secret: never logged.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/config/daemon_config.hpp"
#include "protocol/cluster/shared_settings.hpp"

namespace wendro::daemon::cluster_bridge {

struct ClusterBridge;

// A synced configuration not newer than the section held (equal stamps too), or, without a
// section, one stamped 0 or less, changes nothing.
bool openrouter_sync_is_stale(const std::optional<config::OpenRouterSection>& held, std::int64_t incoming_updated_at);

// The key this node's OpenRouter agents use: the section's when not blank, else the
// configured OPENROUTER_API_KEY, else none.
std::optional<std::string> effective_openrouter_key(const config::DaemonConfig& config);

boost::asio::awaitable<void> handle_openrouter_sync(ClusterBridge& services, SharedOpenRouterConfig synced);

}  // namespace wendro::daemon::cluster_bridge
