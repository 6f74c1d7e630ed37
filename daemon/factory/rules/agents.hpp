#pragma once
// The agent each role of a run works with (coding, review, triage), as the rules choose it, and
// the check that a provider's model and effort can be priced and understood.

#include <optional>
#include <string>
#include <string_view>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/enums.hpp"
#include "protocol/factory/rule_files.hpp"
#include "util/error.hpp"

namespace wendro::factory {

struct RoleAgent {
  AgentProvider provider = AgentProvider::Claude;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  bool operator==(const RoleAgent&) const = default;
};

// "claude", "codex", "opencode" or "openrouter".
std::string_view provider_name(AgentProvider provider);

// `prefix` names the key group in the messages: "" for the coding agent, "review_", "triage_",
// or a stage's location followed by a blank. A Codex agent needs a model (runs are priced by
// it); an effort must be one of the provider's own levels, compared exactly.
Result<void> check_agent_settings(std::string_view prefix, AgentProvider provider,
                                  const std::optional<std::string>& model, const std::optional<std::string>& effort);

RoleAgent coding_agent(const RepoConfig& rules);
RoleAgent triage_agent(const RepoConfig& rules);
// The review model depends on the card's tier: claude reviews T0 and T1 with "sonnet".
RoleAgent review_agent(const RepoConfig& rules, std::optional<FactoryTier> tier);
// The same choice under the name the rule layers' callers use (provider, model, effort).
inline RoleAgent review_agent_choice(const RepoConfig& rules, std::optional<FactoryTier> tier) {
  return review_agent(rules, tier);
}

// Checks the coding and the review agent of the rules (the review agent without a card tier).
Result<void> check_role_agents(const RepoConfig& rules);

// A copy of the rules with the card's provider and model in place, checked.
Result<RepoConfig> apply_agent_choice(const RepoConfig& rules, const FactoryAgentChoice& choice);

}  // namespace wendro::factory
