#include "daemon/config/cluster/open_router_key.hpp"

#include "daemon/config/derived.hpp"
#include "util/text/unicode.hpp"

namespace wendro::config {

namespace {
bool not_blank(const std::optional<std::string>& text) {
  return text && !text::trim_unicode_space(*text).empty();
}
}  // namespace

bool OpenRouterKeyHolder::has_key() const {
  std::shared_lock hold(mutex_);
  return not_blank(key_);
}

OpenRouterSettings open_router_settings(const DaemonConfig& config, const OpenRouterKeyHolder& holder) {
  OpenRouterSettings settings;
  if (config.openrouter && not_blank(config.openrouter->api_key))
    settings.api_key_source = ApiKeySource::Config;
  else if (configured_openrouter_api_key(config))
    settings.api_key_source = ApiKeySource::Environment;
  settings.api_key_set = holder.has_key();
  return settings;
}

}  // namespace wendro::config
