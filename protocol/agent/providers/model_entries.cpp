/*
 * Turns one element or line of a provider's model list into a ModelInfo. The public entry
 * functions pick an id and a label and pass them to provider_entry, which derives the tier from
 * the id and sets the source to Provider. Only the Claude path then adds a context window; fields
 * that no path fills keep their defaults.
 */
#include "protocol/agent/providers/model_entries.hpp"

#include <array>
#include <limits>
#include <span>
#include <string>

#include "util/text/ascii.hpp"

namespace wendro {
namespace {

bool contains_any(std::string_view text, std::span<const std::string_view> parts) {
  for (std::string_view p : parts)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

ModelInfo provider_entry(std::string_view provider, std::string_view id, std::string_view label) {
  ModelInfo m;
  m.provider = std::string(provider);
  m.id = std::string(id);
  m.label = std::string(label);
  m.tier = model_tier_from_id(id);
  m.source = ModelSource::Provider;
  return m;
}

// The result points into v, so v must outlive its use. A non-object, a missing key and a
// non-string member all give null.
const std::string* text_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const json::Value* m = v.find(key);
  return m && m->is_string() ? &m->as_string() : nullptr;
}

}  // namespace

ModelTier model_tier_from_id(std::string_view id) {
  static constexpr std::array<std::string_view, 9> kFast{"haiku", "mini", "nano", "flash", "small",
                                                         "1b",    "3b",   "7b",   "8b"};
  static constexpr std::array<std::string_view, 8> kDeep{"opus", "fable", "-pro", "-max",
                                                         "ultra", "70b", "120b", "405b"};
  // The parts are lower case and may match anywhere in the id: "Llama-70B" becomes "llama-70b",
  // matches nothing in the fast list, then matches "70b" and is Deep.
  const std::string lower = text::ascii_lower(id);
  if (contains_any(lower, kFast)) return ModelTier::Fast;
  if (contains_any(lower, kDeep)) return ModelTier::Deep;
  return ModelTier::Balanced;
}

std::optional<ModelInfo> llama_model_entry(const json::Value& element) {
  const std::string* name = text_member(element, "name");
  if (!name) return std::nullopt;
  return provider_entry("llama", *name, *name);
}

std::optional<ModelInfo> claude_model_entry(const json::Value& element) {
  const std::string* id = text_member(element, "id");
  // Past this check element is known to be an object, which the direct find of max_input_tokens
  // below relies on.
  if (!id) return std::nullopt;
  const std::string* display = text_member(element, "display_name");
  ModelInfo m = provider_entry("claude", *id, display ? *display : *id);
  // Only a plain integer of 1 to 2^32 - 1 is a context window; anything else leaves it unknown.
  const json::Value* max = element.find("max_input_tokens");
  // Without the upper bound the cast would wrap: 4294967296 would be stored as 0.
  if (max && max->is_unsigned() && max->as_unsigned() >= 1 &&
      max->as_unsigned() <= std::numeric_limits<std::uint32_t>::max())
    m.context_window = static_cast<std::uint32_t>(max->as_unsigned());
  return m;
}

// The line is used untrimmed as both id and label, so a line end left on it would become part of
// the id.
ModelInfo opencode_model_entry(std::string_view line) { return provider_entry("opencode", line, line); }

}  // namespace wendro
