/*
 * Keeps the stage table as the one place that says how a stage runs: older switches are folded
 * into it, its entries are checked, and lookups then answer from it alone. Whether an entry has a
 * `kind` decides everything else, as an entry with one defines a custom stage and an entry without
 * one adjusts a built-in stage. The lookups expect folded rules, since they do not read the older
 * switches.
 */
#include "daemon/factory/rules/stages.hpp"

#include <fmt/format.h>

#include "protocol/factory/factory_names.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

bool blank(std::string_view text) { return text::trim_unicode_space(text).empty(); }

// A mode in the stage table wins over the older switch: `plan = true` beside a "plan" entry with
// mode off stays off. An entry that sets only `min_tier` or `paths` still takes the switch's mode.
void set_mode_unless_set(RepoConfig& rules, const std::string& id, FactoryStageMode mode) {
  StageConfig& entry = rules.stages[id];
  if (!entry.mode) entry.mode = mode;
}

FactoryStageMode switch_mode(bool on) { return on ? FactoryStageMode::On : FactoryStageMode::Off; }

Result<void> check_builtin(const RepoConfig& rules, const std::string& id, const StageConfig& s,
                           const std::string& at) {
  // A custom stage that forgot its `kind` lands here too, which is why the message explains how to
  // declare one.
  if (!is_builtin_stage(id))
    return failf("{}: '{}' is no built-in stage; a custom stage sets `kind = \"command\"` or `kind = \"agent\"`", at, id);
  if (s.name || s.after || s.command || s.prompt || s.provider || s.model || s.effort || s.max_attempts)
    return failf("{}: a built-in stage takes only `mode`, `min_tier` and `paths`", at);
  if ((id == "plan" || id == "evidence") && (s.min_tier || !s.paths.empty()))
    return failf("{}: the stage is decided before any code exists, so it takes no `min_tier` or `paths`", at);
  // Only an explicit "on" needs the command; "auto" and "off" pass without it.
  if (id == "test" && s.mode == FactoryStageMode::On && !rules.test)
    return failf("{}: set a `test` command for the test stage to run", at);
  return {};
}

// Needs `s.kind` to be set, as it is read unchecked below; `check_stage_table` sends only such
// entries here.
Result<void> check_custom(const RepoConfig& rules, const std::string& id, const StageConfig& s, const std::string& at) {
  if (!is_custom_stage_id(id))
    return failf("{}: a custom stage id is 1-40 lowercase letters, digits and '-', starting with a letter, and not a "
                 "built-in stage's",
                 at);
  // The name is optional. Its length is counted in code points, so an "é" counts once although it
  // takes two bytes in UTF-8.
  if (s.name && (blank(*s.name) || text::count_code_points(*s.name) > kMaxStageNameChars ||
                 s.name->find('\n') != std::string::npos))
    return failf("{}: `name` is 1-{} characters on one line", at, kMaxStageNameChars);
  if (*s.kind == StageKind::Agent) {
    // An unset prompt becomes an empty view, so one test covers unset, empty and blank. The limit
    // applies to the trimmed text.
    const std::string_view prompt = s.prompt ? text::trim_unicode_space(*s.prompt) : std::string_view();
    if (prompt.empty() || text::count_code_points(prompt) > kMaxStagePromptChars)
      return failf("{}: an agent stage needs a `prompt` of at most {} characters", at, kMaxStagePromptChars);
    if (s.command) return failf("{}: an agent stage takes no `command`", at);
    // Checks the settings the stage would end up with, not just its own keys: an entry may give
    // only a model and take the provider from the review agent.
    const RoleAgent agent = stage_agent_settings(rules, s);
    return check_agent_settings(at + " ", agent.provider, agent.model, agent.effort);
  }
  if (!s.command || blank(*s.command)) return failf("{}: a command stage needs a `command`", at);
  if (s.prompt || s.provider || s.model || s.effort)
    return failf("{}: a command stage takes no `prompt` or agent settings", at);
  return {};
}

}  // namespace

bool is_builtin_stage(std::string_view id) { return is_builtin_stage_name(id); }

bool is_custom_stage_id(std::string_view id) { return is_valid_custom_stage_name(id); }

void fold_stage_switches(RepoConfig& rules) {
  if (rules.plan) set_mode_unless_set(rules, "plan", switch_mode(*rules.plan));
  if (rules.review) set_mode_unless_set(rules, "review", switch_mode(*rules.review));
  if (rules.evidence) {
    const FactoryStageMode mode = *rules.evidence == EvidenceMode::Auto       ? FactoryStageMode::Auto
                                  : *rules.evidence == EvidenceMode::Required ? FactoryStageMode::On
                                                                              : FactoryStageMode::Off;
    set_mode_unless_set(rules, "evidence", mode);
  }
}

Result<void> check_stage_table(const RepoConfig& rules) {
  std::size_t custom = 0;
  // Counts only entries with a kind, so adjusting built-in stages does not use up the limit.
  for (const auto& [id, s] : rules.stages) custom += s.kind.has_value();
  if (custom > kMaxCustomStages) return failf("at most {} custom stages", kMaxCustomStages);
  for (const auto& [id, s] : rules.stages) {
    const std::string at = fmt::format("[stages.{}]", id);
    for (const std::string& path : s.paths)
      if (blank(path)) return failf("{} has a blank path", at);
    auto r = s.kind ? check_custom(rules, id, s, at) : check_builtin(rules, id, s, at);
    if (!r) return r;
  }
  return {};
}

// A missing entry and an entry without a mode both mean auto. Uses `find`, so asking does not add
// an entry.
FactoryStageMode stage_mode(const RepoConfig& rules, std::string_view id) {
  auto it = rules.stages.find(std::string(id));
  if (it == rules.stages.end() || !it->second.mode) return FactoryStageMode::Auto;
  return *it->second.mode;
}

// A stage with its own provider takes nothing from the review agent, whose model may belong to
// another provider. If the review agent is OpenRouter with model "m1", an entry with only an
// effort keeps both, while an entry that names a provider but no model leaves the model unset.
RoleAgent stage_agent_settings(const RepoConfig& rules, const StageConfig& stage) {
  if (stage.provider) return {*stage.provider, stage.model, stage.effort};
  RoleAgent agent = review_agent(rules, std::nullopt);
  if (stage.model) agent.model = stage.model;
  if (stage.effort) agent.effort = stage.effort;
  return agent;
}

}  // namespace wendro::factory
