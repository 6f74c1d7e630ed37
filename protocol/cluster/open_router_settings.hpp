#pragma once
// What a client learns about a node's OpenRouter key: whether there is one and where it comes
// from, never the key itself.

#include <cstdint>
#include <optional>

#include "protocol/rec/declared.hpp"

namespace wendro {

// Config: the configuration file's key; Environment: the process environment's.
enum class ApiKeySource : std::uint8_t { Config, Environment };
REC_DECLARE(ApiKeySource)

struct OpenRouterSettings {
  bool api_key_set = false;
  std::optional<ApiKeySource> api_key_source;  // none when the node has no key
};
REC_DECLARE(OpenRouterSettings)

}  // namespace wendro
