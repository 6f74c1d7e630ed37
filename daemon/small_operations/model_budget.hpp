#pragma once
// Two values of a model catalogue entry derived by rule: the share of a model's context window
// the system budgets for it, and the context size from which its price tier changes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/json/value.hpp"

namespace wendro::daemon::small_operations {

// The percentage (1 to 100) for a model id: the longest configured prefix of the model's name
// (the id after its last "/"), else the longest built-in prefix, else 50.
std::uint8_t context_budget_pct(std::string_view model_id, const std::map<std::string, std::uint8_t>& overrides);

// The smallest "context" tier size of a public catalogue entry ("/cost/tiers"); none without one
// or when it does not fit 32 bits.
std::optional<std::uint32_t> price_tier_tokens(const json::Value& entry);

}  // namespace wendro::daemon::small_operations
