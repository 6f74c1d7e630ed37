/*
 * Ties model descriptions and provider defaults to their serialized keys. A provider default may
 * leave out model, effort or both, but must name its provider.
 */
#include "protocol/agent/model_catalogue.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// These strings are the data format; enumerator names can change without affecting it.
REC_ENUM(ModelTier, V(Fast, "fast"), V(Balanced, "balanced"), V(Deep, "deep"))
REC_ENUM(ModelSource, V(Provider, "provider"), V(OpenRouter, "openrouter"), V(Config, "config"),
         V(Curated, "curated"))
REC_RECORD(ModelInfo, F(provider).req(), F(id).req(), F(label).req(), F(tier).req(), F(context_window).opt_or_none(),
           F(price_tier_tokens).opt_or_none(), F(context_budget_pct).opt_or_none(), F(source).req(),
           F(recommended).def())
REC_RECORD(ProviderDefault, F(provider).req(), F(model).opt_or_none().omit_absent(),
           F(effort).opt_or_none().omit_absent())

}  // namespace wendro
