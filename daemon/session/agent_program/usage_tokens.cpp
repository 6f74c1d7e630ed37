#include "daemon/session/agent_program/usage_tokens.hpp"

#include <algorithm>

namespace wendro::daemon::session {

std::uint64_t cached_token_count(const json::Value& tokens, std::string_view name) {
  const json::Value* cache = tokens.is_object() ? tokens.find("cache") : nullptr;
  const json::Value* count = cache && cache->is_object() ? cache->find(name) : nullptr;
  return count && count->is_unsigned() ? count->as_unsigned() : 0;
}

std::optional<std::uint64_t> max_context_window(const json::Value& model_usage) {
  std::optional<std::uint64_t> largest;
  if (!model_usage.is_object()) return largest;
  for (const auto& entry : model_usage.as_object()) {
    const json::Value* window = entry.value.is_object() ? entry.value.find("contextWindow") : nullptr;
    if (window && window->is_unsigned()) largest = std::max(largest.value_or(0), window->as_unsigned());
  }
  return largest;
}

}  // namespace wendro::daemon::session
