/*
 * Works out from the rules and the card's stage choices whether a run could reach OpenRouter, and
 * only then has the caller's reader try the user's sign-in. The reader is passed in, so the
 * decision itself touches no stored sign-in.
 */
#include "daemon/factory/rules/sign_in_check.hpp"

#include "daemon/factory/rules/agents.hpp"
#include "daemon/factory/rules/stages.hpp"
#include "protocol/factory/factory_names.hpp"

namespace wendro::factory {
namespace {

// The card's entry wins both ways: its "auto" or "on" brings back a stage the rules turn off. Auto
// is not off, since such a stage may still run.
bool stage_off(const RepoConfig& rules, const CardStageModes& card_stages, const std::string& id) {
  if (auto it = card_stages.find(id); it != card_stages.end()) return it->second == FactoryStageMode::Off;
  return stage_mode(rules, id) == FactoryStageMode::Off;
}

}  // namespace

bool rules_use_openrouter(const RepoConfig& rules, const CardStageModes& card_stages) {
  auto openrouter = [](const RoleAgent& agent) { return agent.provider == AgentProvider::OpenRouter; };
  if (openrouter(coding_agent(rules))) return true;
  if (!stage_off(rules, card_stages, "review") && openrouter(review_agent(rules, std::nullopt))) return true;
  if (rules.triage && openrouter(triage_agent(rules))) return true;
  for (const auto& [id, stage] : rules.stages) {
    // Built-in stages are skipped because review is handled above, and command stages because they
    // run no agent.
    if (is_builtin_stage(id) || stage.kind != StageKind::Agent || stage_off(rules, card_stages, id)) continue;
    // A stage without its own provider takes the review agent's, so it can count here even while
    // the review stage is off.
    if (openrouter(stage_agent_settings(rules, stage))) return true;
  }
  return false;
}

std::optional<std::string> factory_user_sign_in_problem(const RepoConfig& rules, const CardStageModes& card_stages,
                                                        std::string_view run_as_user,
                                                        const OpenRouterSignInReader& read_sign_in) {
  if (!rules_use_openrouter(rules, card_stages)) return std::nullopt;
  if (run_as_user == "wendro-factory" || !is_factory_user_name(run_as_user)) return std::nullopt;
  auto read = read_sign_in(run_as_user);
  if (read) return std::nullopt;
  return read.error().to_string();
}

}  // namespace wendro::factory
