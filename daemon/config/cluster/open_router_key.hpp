#pragma once
// The OpenRouter key in effect for the daemon's OpenRouter back end, and what clients are told
// about it: whether there is one and where it comes from, never the key itself.

#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "daemon/config/daemon_config.hpp"
#include "protocol/cluster/open_router_settings.hpp"

namespace wendro::config {

// Shared between the back end that uses the key and the handlers that replace or report it.
class OpenRouterKeyHolder {
 public:
  void set(std::optional<std::string> key) {
    std::unique_lock hold(mutex_);
    key_ = std::move(key);
  }
  std::optional<std::string> get() const {
    std::shared_lock hold(mutex_);
    return key_;
  }
  // A key that is present and not blank after trimming.
  bool has_key() const;

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::string> key_;
};

// The source is the configuration when `[openrouter] api_key` is not blank, else the environment
// when OPENROUTER_API_KEY is set there (the configuration's `env`, then the process's), else
// none; whether a key is set is the holder's answer.
OpenRouterSettings open_router_settings(const DaemonConfig& config, const OpenRouterKeyHolder& holder);

}  // namespace wendro::config
