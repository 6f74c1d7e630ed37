/*
 * Turns the public catalogue's JSON into an index of context limits and copies those limits onto
 * model entries. Parsing keeps models with at least one usable number and skips malformed parts,
 * so a bad document gives a smaller or empty index, not an error. Filling looks up each entry by
 * provider and id, trying several spellings of the id.
 */
#include "daemon/model_catalog/model_limits.hpp"

#include <algorithm>

namespace wendro::daemon::model_catalog {

namespace {

// Follows the keys one level at a time and gives null at the first missing key or non-object. The
// result points into the document and is valid only as long as that is.
const json::Value* at(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* cur = &v;
  for (auto key : path) {
    if (!cur->is_object()) return nullptr;
    cur = cur->find(key);
    if (!cur) return nullptr;
  }
  return cur;
}

std::optional<std::uint64_t> whole(const json::Value* v) {
  if (v && v->is_unsigned()) return v->as_unsigned();
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> context_tier_size(const json::Value& model) {
  const auto* tiers = at(model, {"cost", "tiers"});
  if (!tiers || !tiers->is_array()) return std::nullopt;
  std::optional<std::uint64_t> smallest;
  for (const auto& t : tiers->as_array()) {
    const auto* type = at(t, {"tier", "type"});
    auto size = whole(at(t, {"tier", "size"}));
    // Sizes of 200000, 0 and 128000, all of type "context", give 128000: the zero is skipped, not
    // taken as the minimum.
    if (!type || !type->is_string() || type->as_string() != "context" || !size || *size == 0) continue;
    smallest = smallest ? std::min(*smallest, *size) : *size;
  }
  // The range is checked on the minimum, so an oversized tier does no harm beside a smaller one
  // that fits.
  if (!smallest || *smallest > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*smallest);
}

ModelLimitIndex parse_model_limits(const json::Value& document) {
  ModelLimitIndex index;
  if (!document.is_object()) return index;
  for (const auto& provider : document.as_object()) {
    const auto* models = at(provider.value, {"models"});
    if (!models || !models->is_object()) continue;
    std::map<std::string, ModelLimits> recorded;
    for (const auto& model : models->as_object()) {
      ModelLimits limits;
      if (auto context = whole(at(model.value, {"limit", "context"})); context && *context >= 1 && *context <= UINT32_MAX)
        limits.context_limit = static_cast<std::uint32_t>(*context);
      limits.context_tier = context_tier_size(model.value);
      // A model with neither number is left out, so a lookup finds nothing instead of empty
      // limits.
      if (limits.context_limit || limits.context_tier) recorded[model.key] = limits;
    }
    if (!recorded.empty()) index[provider.key] = std::move(recorded);
  }
  return index;
}

std::optional<ModelLimits> lookup_model_limits(const ModelLimitIndex& index, std::string_view provider, std::string_view model_id) {
  std::string catalogue;
  std::string id(model_id);
  if (provider == "codex") catalogue = "openai";
  else if (provider == "claude") catalogue = "anthropic";
  else if (provider == "copilot") catalogue = "github-copilot";
  else if (provider == "openrouter") catalogue = "openrouter";
  else if (provider == "opencode") {
    // The split is at the first slash: "openrouter/a/b" looks up "a/b" under "openrouter".
    auto slash = model_id.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    catalogue = std::string(model_id.substr(0, slash));
    id = std::string(model_id.substr(slash + 1));
  } else {
    return std::nullopt;
  }
  auto p = index.find(catalogue);
  if (p == index.end()) return std::nullopt;
  // For "m-4-5[1m]" the tries are the full id, "m-4-5" and "m.4.5", and the first exact match
  // wins. Without a bracket, find gives npos and substr keeps the whole id.
  std::string cut = id.substr(0, id.find('['));
  std::string dotted = cut;
  std::replace(dotted.begin(), dotted.end(), '-', '.');
  for (const auto& candidate : {id, cut, dotted})
    if (auto m = p->second.find(candidate); m != p->second.end()) return m->second;
  return std::nullopt;
}

void fill_model_limits(std::vector<ModelInfo>& models, const ModelLimitIndex* index) {
  if (!index) return;
  for (auto& m : models) {
    auto limits = lookup_model_limits(*index, m.provider, m.id);
    if (!limits) continue;
    // A window already known is kept, while the price tier is overwritten, even with none when the
    // index has just a window.
    if (!m.context_window) m.context_window = limits->context_limit;
    m.price_tier_tokens = limits->context_tier;
  }
}

}  // namespace wendro::daemon::model_catalog
