/*
 * Gives the model catalogue's enums and records their wire form and turns a free-form tier label
 * into a ModelTier. The label parser has its own table, wider than the enum's wire names, so a
 * word added there does not change what the records write.
 */
#include "protocol/agent/providers/model_catalogue.hpp"

#include <array>
#include <utility>

#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"
#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(ModelTier, V(Fast, "fast"), V(Balanced, "balanced"), V(Deep, "deep"))
REC_ENUM(ModelSource, V(Provider, "provider"), V(OpenRouter, "openrouter"), V(Config, "config"),
         V(Curated, "curated"))
REC_RECORD(ModelInfo, F(provider).req(), F(id).req(), F(label).req(), F(tier).req(), F(context_window).opt_or_none(),
           F(price_tier_tokens).opt_or_none(), F(context_budget_pct).opt_or_none(), F(source).req(),
           F(recommended).def())
REC_RECORD(ProviderDefault, F(provider).req(), F(model).opt_or_none().omit_absent(),
           F(effort).opt_or_none().omit_absent())

std::optional<ModelTier> parse_model_tier(std::string_view label) {
  // The array size must equal the number of rows: a spare row would be an empty string with tier
  // Fast, and a blank label would then match it.
  static constexpr std::array<std::pair<std::string_view, ModelTier>, 10> kLabels{{
      {"fast", ModelTier::Fast},
      {"cheap", ModelTier::Fast},
      {"small", ModelTier::Fast},
      {"balanced", ModelTier::Balanced},
      {"medium", ModelTier::Balanced},
      {"default", ModelTier::Balanced},
      {"deep", ModelTier::Deep},
      {"max", ModelTier::Deep},
      {"large", ModelTier::Deep},
      {"smart", ModelTier::Deep},
  }};
  // Folding comes first because the table holds only lower-case words: " Medium " becomes "medium"
  // and gives Balanced. The whole label has to match, so "deepest" gives none.
  const std::string folded = text::ascii_lower(text::trim_unicode_space(label));
  for (const auto& [text, tier] : kLabels)
    if (text == folded) return tier;
  return std::nullopt;
}

}  // namespace wendro
