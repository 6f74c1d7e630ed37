/*
 * Describes the agent, model and OpenRouter settings to the record layer, including defaults that
 * are computed by a function instead of held in the struct.
 */
#include "daemon/config/sections/agents.hpp"

#include "daemon/config/defaults.hpp"
#include "protocol/rec/declare.hpp"

namespace wendro::config {

// `bin` is required, so a provider table that is present must name its program; both argument
// lists may be left out.
REC_RECORD(ProviderSettings, F(bin).req(), F(args).def(), F(headless_args).def())

namespace {
// Wraps a typed maker function in the untyped form default_fn takes. The cast is valid only for a
// member of type ProviderSettings.
template <ProviderSettings (*make)()>
void provider_default(void* member) {
  *static_cast<ProviderSettings*>(member) = make();
}
}  // namespace

// Each default runs its program lookup only when its key is absent.
REC_RECORD(AgentsSection, F(claude).default_fn(provider_default<default_claude_command>),
           F(codex).default_fn(provider_default<default_codex_command>),
           F(opencode).default_fn(provider_default<default_opencode_command>),
           F(copilot).default_fn(provider_default<default_copilot_command>),
           F(llama).default_fn(provider_default<default_ollama_command>))

REC_RECORD(ModelOverride, F(id).req(), F(label).def(), F(tier).def(), F(context_window).def())

REC_RECORD(ModelsSection, F(refresh_hours).def(), F(openrouter).def(), F(models_dev).def(),
           F(context_budget_pct).def(), F(extra).def())

REC_RECORD(OpenRouterSection, F(api_key).def().secret(), F(updated_at).def())

}  // namespace wendro::config
