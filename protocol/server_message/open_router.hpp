#pragma once
// Payloads of the OpenRouter settings replies. The settings say only whether a key is set and
// where it comes from; the key itself never reaches a client.

#include <string>

#include "protocol/cluster/open_router_settings.hpp"
#include "protocol/rec/declared.hpp"

namespace wendro::server_message {

// Named like the settings record it carries; the two are different types.
struct OpenRouterSettings {
  wendro::OpenRouterSettings settings;
};
REC_DECLARE(OpenRouterSettings)

struct OpenRouterSettingsError {
  std::string message;
};
REC_DECLARE(OpenRouterSettingsError)

}  // namespace wendro::server_message
