/*
 * Works out provider, model and effort for the coding, review and triage agents from one set of
 * rules, and checks them. Review and triage fall back to the coding provider and then to Claude,
 * but take over the coding model only when they also follow its provider. `apply_agent_choice`
 * lays a card's choice over a copy of the rules and runs `check_role_agents` on the copy, so a bad
 * combination is refused before the rules are returned.
 */
#include "daemon/factory/rules/agents.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

#include "protocol/rec/enum_name.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// The arrays are static, so the returned span stays valid after the call. Codex and OpenRouter
// leave the switch and share the list of four, which has no "max".
std::span<const std::string_view> effort_levels(AgentProvider provider) {
  static constexpr std::array<std::string_view, 5> kClaude{"low", "medium", "high", "xhigh", "max"};
  static constexpr std::array<std::string_view, 4> kFour{"low", "medium", "high", "xhigh"};
  static constexpr std::array<std::string_view, 6> kOpenCode{"minimal", "low", "medium", "high", "xhigh", "max"};
  switch (provider) {
    case AgentProvider::Claude:
      return kClaude;
    case AgentProvider::OpenCode:
      return kOpenCode;
    case AgentProvider::Codex:
    case AgentProvider::OpenRouter:
      break;
  }
  return kFour;
}

// Missing, empty and white space only all count as blank.
bool blank(const std::optional<std::string>& text) { return !text || text::trim_unicode_space(*text).empty(); }

}  // namespace

std::string_view provider_name(AgentProvider provider) { return rec::enum_name(provider); }

// The Codex model is checked before the effort, so with both wrong the message is about the model.
// A missing effort passes; a given one must match in case too, so "High" is refused.
Result<void> check_agent_settings(std::string_view prefix, AgentProvider provider,
                                  const std::optional<std::string>& model, const std::optional<std::string>& effort) {
  if (provider == AgentProvider::Codex && blank(model))
    return failf("`{}model` must name the Codex model, so the factory can price the run against `max_usd`", prefix);
  if (!effort) return {};
  const auto levels = effort_levels(provider);
  for (std::string_view level : levels)
    if (*effort == level) return {};
  return failf("`{}effort` '{}' is not a {} level (expected {})", prefix, *effort, provider_name(provider),
               fmt::join(levels, ", "));
}

RoleAgent coding_agent(const RepoConfig& rules) {
  return {rules.provider.value_or(AgentProvider::Claude), rules.model, rules.effort};
}

// Claude gets "haiku" even when the rules name a coding model. Another provider takes the coding
// model only if `triage_provider` is unset, because that model was chosen for the coding provider.
// The coding effort is not inherited.
RoleAgent triage_agent(const RepoConfig& rules) {
  RoleAgent agent;
  agent.provider = rules.triage_provider.value_or(rules.provider.value_or(AgentProvider::Claude));
  if (rules.triage_model)
    agent.model = rules.triage_model;
  else if (agent.provider == AgentProvider::Claude)
    agent.model = "haiku";
  else if (!rules.triage_provider)
    agent.model = rules.model;
  agent.effort = rules.triage_effort;
  return agent;
}

// For Claude without a review model, T0 and T1 give "sonnet", while T2, T3 or no tier leave the
// model unset. The coding model is inherited only when the review provider is too.
RoleAgent review_agent(const RepoConfig& rules, std::optional<FactoryTier> tier) {
  RoleAgent agent;
  agent.provider = rules.review_provider.value_or(rules.provider.value_or(AgentProvider::Claude));
  if (rules.review_model) {
    agent.model = rules.review_model;
  } else if (agent.provider == AgentProvider::Claude) {
    if (tier && (*tier == FactoryTier::T0 || *tier == FactoryTier::T1)) agent.model = "sonnet";
  } else if (!rules.review_provider) {
    agent.model = rules.model;
  }
  agent.effort = rules.review_effort;
  return agent;
}

Result<void> check_role_agents(const RepoConfig& rules) {
  const RoleAgent coding = coding_agent(rules);
  if (auto r = check_agent_settings("", coding.provider, coding.model, coding.effort); !r) return r;
  // Leaving the tier out does not weaken the check: the tier only changes a Claude model, and only
  // Codex requires one.
  const RoleAgent review = review_agent(rules, std::nullopt);
  return check_agent_settings("review_", review.provider, review.model, rules.review_effort);
}

Result<RepoConfig> apply_agent_choice(const RepoConfig& rules, const FactoryAgentChoice& choice) {
  RepoConfig out = rules;
  // A model or effort belongs to its provider, so a change of provider drops both. Review settings
  // go as well when review has no provider of its own, since it then follows the new one.
  if (choice.provider != out.provider.value_or(AgentProvider::Claude)) {
    out.provider = choice.provider;
    out.model.reset();
    out.effort.reset();
    if (!out.review_provider) {
      out.review_model.reset();
      out.review_effort.reset();
    }
  }
  // A blank choice keeps the model still in the copy. After a switch to Codex none is left, so the
  // check below refuses the choice.
  if (!blank(choice.model)) out.model = std::string(text::trim_unicode_space(*choice.model));
  if (auto r = check_role_agents(out); !r)
    return std::unexpected(std::move(r.error()).context(fmt::format("the card's agent ({})", provider_name(choice.provider))));
  return out;
}

}  // namespace wendro::factory
