/*
 * Derives a model's context percentage from prefix tables and its price threshold from catalogue
 * JSON. The percentage comes from the configured table, then the built-in one, then a default; the
 * threshold is the minimum over the usable tiers. Both are pure functions that answer odd input
 * with a fallback or none.
 */
#include "daemon/small_operations/model_budget.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace wendro::daemon::small_operations {

namespace {

constexpr std::array<std::pair<std::string_view, std::uint8_t>, 8> kBuiltInBudgets = {{
    {"claude-opus-5", 40},
    {"claude-fable-5", 40},
    {"claude-sonnet-5", 30},
    {"claude-opus-4", 30},
    {"claude-sonnet-4", 20},
    {"claude-haiku-4", 60},
    {"gpt-6", 80},
    {"deepseek", 25},
}};
constexpr std::uint8_t kDefaultBudget = 50;

std::uint8_t clamp_pct(unsigned pct) { return static_cast<std::uint8_t>(std::clamp(pct, 1u, 100u)); }

// The value of the longest key that prefixes `name`.
template <class Table>
std::optional<std::uint8_t> longest_prefix(const Table& table, std::string_view name) {
  std::optional<std::uint8_t> best;
  std::size_t best_len = 0;
  for (const auto& [prefix, pct] : table) {
    std::string_view p = prefix;
    // The test for an empty result lets an empty key match too, as the weakest prefix of every
    // name.
    if (name.starts_with(p) && (!best || p.size() > best_len)) {
      best = pct;
      best_len = p.size();
    }
  }
  return best;
}

}  // namespace

std::uint8_t context_budget_pct(std::string_view model_id, const std::map<std::string, std::uint8_t>& overrides) {
  std::string_view name = model_id;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // A configured match wins even over a longer built-in one. Keys are compared with the part after
  // the last slash, so a key containing a slash never matches: "vendor/deepseek-x" is looked up as
  // "deepseek-x" and gets 25 by default. A configured 0 becomes 1, and 200 becomes 100.
  if (auto pct = longest_prefix(overrides, name)) return clamp_pct(*pct);
  if (auto pct = longest_prefix(kBuiltInBudgets, name)) return clamp_pct(*pct);
  return kDefaultBudget;
}

std::optional<std::uint32_t> price_tier_tokens(const json::Value& entry) {
  const json::Value* cost = entry.is_object() ? entry.find("cost") : nullptr;
  const json::Value* tiers = cost && cost->is_object() ? cost->find("tiers") : nullptr;
  if (!tiers || !tiers->is_array()) return std::nullopt;
  std::optional<std::uint64_t> smallest;
  for (const auto& tier : tiers->as_array()) {
    const json::Value* t = tier.is_object() ? tier.find("tier") : nullptr;
    if (!t || !t->is_object()) continue;
    const json::Value* type = t->find("type");
    const json::Value* size = t->find("size");
    if (!type || !type->is_string() || type->as_string() != "context" || !size) continue;
    std::uint64_t n = 0;
    // The parser may hold an integer as signed or unsigned. Zero, negative and non-integer sizes
    // leave n at 0 and are skipped.
    if (size->is_unsigned()) n = size->as_unsigned();
    else if (size->is_signed() && size->as_signed() > 0) n = static_cast<std::uint64_t>(size->as_signed());
    if (n == 0) continue;
    if (!smallest || n < *smallest) smallest = n;
  }
  // The minimum is kept in 64 bits so that 4294967296 gives none instead of wrapping to 0.
  if (!smallest || *smallest > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*smallest);
}

}  // namespace wendro::daemon::small_operations
