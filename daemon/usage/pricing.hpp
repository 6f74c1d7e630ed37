#pragma once
// The compiled-in price table: model ids normalised to the table's names, a lookup per agent
// provider, the cost of one response in millionths of a US dollar (micros), and the reader of
// the OpenCode "step_finish" event that carries a response's tokens and reported cost.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/agent/providers/provider.hpp"

namespace wendro::daemon::usage {

// Micro-dollars per million tokens.
struct PriceSet {
  std::uint64_t input = 0, cache_write_5m = 0, cache_write_1h = 0, cache_read = 0, output = 0;
};

struct PriceEntry {
  std::string_view model;
  PriceSet standard;
  std::optional<std::uint64_t> long_context_above;  // prompt tokens strictly above this use `long_context`
  PriceSet long_context;
};

struct ResponseTokens {
  std::uint64_t input = 0, cache_read = 0, cache_write_5m = 0, cache_write_1h = 0, output = 0;
  bool fast = false;  // a Claude response whose usage names the speed "fast": twice the price
};

// The seven normalisation steps: white space, a vendor path, a prefix before "claude-", "[1m]",
// an at-sign suffix, a "-v<n>:<n>" version suffix and a final "-" with eight digits.
std::string normalize_model_id(std::string_view model);

// Claude: the Claude table; Codex: the OpenAI table; OpenCode: both; OpenRouter: none.
const PriceEntry* lookup_price(AgentProvider provider, std::string_view model);

// None when the model has no entry; saturates at the largest unsigned 64-bit value.
std::optional<std::uint64_t> response_cost(AgentProvider provider, std::string_view model, const ResponseTokens& tokens);

struct OpenCodeStep {
  std::optional<std::uint64_t> cost_micros;  // none: the step reported no cost
  ResponseTokens tokens;
};

// None for a line that is not a readable "step_finish" event with `part.tokens`.
std::optional<OpenCodeStep> read_opencode_step(std::string_view line);

}  // namespace wendro::daemon::usage
