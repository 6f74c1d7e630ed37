#pragma once
// The models a node can give an agent, per agent program, and each program's own defaults.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class ModelTier : std::uint8_t { Fast, Balanced, Deep };
REC_DECLARE(ModelTier)

// Where a catalogue entry came from.
enum class ModelSource : std::uint8_t { Provider, OpenRouter, Config, Curated };
REC_DECLARE(ModelSource)

struct ModelInfo {
  std::string provider;  // plain text, not an enumeration: any program or provider name
  std::string id;
  std::string label;
  ModelTier tier{};
  std::optional<std::uint32_t> context_window;  // tokens
  std::optional<std::uint32_t> price_tier_tokens;
  std::optional<std::uint8_t> context_budget_pct;
  ModelSource source{};
  bool recommended = false;  // the model recommended for its tier
};
REC_DECLARE(ModelInfo)

struct ProviderDefault {
  std::string provider;
  std::optional<std::string> model;
  std::optional<std::string> effort;  // free text as the program's settings hold it
};
REC_DECLARE(ProviderDefault)

// A free-form tier label as model lists and settings write it ("Deep", " medium ", "cheap"),
// or none for a label that names no tier.
std::optional<ModelTier> parse_model_tier(std::string_view label);

}  // namespace wendro
