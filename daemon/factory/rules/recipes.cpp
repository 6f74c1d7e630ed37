/*
 * Overlays a named set of overrides on the rules and finds which name a card's labels ask for.
 * Stage modes, agents and limits are all written to one working copy, which is returned only when
 * each check has passed, so a failure leaves no half-applied rules behind. The load-time check
 * goes through the same application and drops the result, so loading and running share one set of
 * error messages.
 */
#include "daemon/factory/rules/recipes.hpp"

#include <cmath>

#include <fmt/format.h>

#include "daemon/factory/rules/agents.hpp"
#include "daemon/factory/rules/repo_config.hpp"
#include "daemon/factory/rules/stages.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

// Replaces the mode alone, so an existing entry keeps its `min_tier` and `paths`; a stage the
// rules do not mention gets a new entry.
void set_mode(RepoConfig& rules, const std::string& id, FactoryStageMode mode) { rules.stages[id].mode = mode; }

// Must agree with the mapping in `fold_stage_switches`, which turns the same three values into
// modes at load.
FactoryStageMode evidence_stage_mode(EvidenceMode mode) {
  switch (mode) {
    case EvidenceMode::Auto:
      return FactoryStageMode::Auto;
    case EvidenceMode::Required:
      return FactoryStageMode::On;
    case EvidenceMode::Off:
      break;
  }
  return FactoryStageMode::Off;
}

// A field the recipe leaves unset keeps the rules' value, so a recipe can replace a setting but
// cannot clear one.
template <class T>
void replace_if_set(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

}  // namespace

bool is_recipe_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

Result<RepoConfig> apply_recipe(const RepoConfig& rules, std::string_view name) {
  auto found = rules.recipe.find(std::string(name));
  if (found == rules.recipe.end()) return failf("{} has no recipe '{}'", kFactoryFile, name);
  // Refers into the caller's rules, not into `out`, so the writes below cannot change the recipe
  // while it is being read.
  const Recipe& recipe = found->second;
  RepoConfig out = rules;
  if (recipe.plan) set_mode(out, "plan", *recipe.plan ? FactoryStageMode::On : FactoryStageMode::Off);
  if (recipe.review) set_mode(out, "review", *recipe.review ? FactoryStageMode::On : FactoryStageMode::Off);
  // Runs after the two switches above, so an entry for "plan" or "review" here wins over the
  // recipe's own switch.
  for (const auto& [id, mode] : recipe.stages) {
    // "test" counts only when the rules have a test command, even if the recipe merely turns it
    // off. A custom stage must already be declared with a kind, since `set_mode` would otherwise
    // create an entry that defines no stage.
    const bool known = (is_builtin_stage(id) && (id != "test" || out.test)) ||
                       (out.stages.contains(id) && out.stages.at(id).kind.has_value());
    if (!known) return failf("{}: recipe '{}' sets stage '{}', which the harness does not have", kFactoryFile, name, id);
    set_mode(out, id, mode);
  }
  replace_if_set(out.provider, recipe.provider);
  replace_if_set(out.model, recipe.model);
  replace_if_set(out.effort, recipe.effort);
  replace_if_set(out.review_provider, recipe.review_provider);
  replace_if_set(out.review_model, recipe.review_model);
  replace_if_set(out.review_effort, recipe.review_effort);
  if (recipe.evidence) set_mode(out, "evidence", evidence_stage_mode(*recipe.evidence));
  // Checked on the merged result: a recipe may change the provider and keep the rules' model, a
  // pair that neither side shows alone.
  if (auto r = check_role_agents(out); !r)
    return std::unexpected(std::move(r.error()).context(fmt::format("{}: recipe '{}'", kFactoryFile, name)));
  if (recipe.max_usd) {
    // The finite test is needed because NaN compares false with `<= 0` and would pass.
    if (!std::isfinite(*recipe.max_usd) || *recipe.max_usd <= 0)
      return failf("{}: recipe '{}': `max_usd` must be a positive amount", kFactoryFile, name);
    out.max_usd = *recipe.max_usd;
  }
  if (recipe.max_check_attempts) out.max_check_attempts = *recipe.max_check_attempts;
  if (recipe.max_ci_fix_attempts) out.max_ci_fix_attempts = *recipe.max_ci_fix_attempts;
  if (recipe.max_diff_lines) {
    if (*recipe.max_diff_lines < 1)
      return failf("{}: recipe '{}': `max_diff_lines` must be at least 1", kFactoryFile, name);
    out.max_diff_lines = *recipe.max_diff_lines;
  }
  if (recipe.instructions) {
    const std::string_view added = text::trim_unicode_space(*recipe.instructions);
    // Blank instructions leave the rules' text as it was. Otherwise the recipe's text follows
    // after an empty line: "Use tabs." and " Keep it small. " give "Use tabs.", an empty line,
    // then "Keep it small.".
    if (!added.empty()) {
      out.instructions = out.instructions
                             ? fmt::format("{}\n\n{}", text::trim_unicode_space(*out.instructions), added)
                             : std::string(added);
    }
  }
  return out;
}

Result<void> check_recipes(const RepoConfig& rules) {
  for (const auto& [name, recipe] : rules.recipe) {
    if (!is_recipe_name(name))
      return failf("{}: recipe name '{}' must be 1-40 lowercase letters, digits and '-'", kFactoryFile, name);
    if (auto r = apply_recipe(rules, name); !r) return std::unexpected(std::move(r.error()));
    for (const std::string& label : recipe.labels)
      if (text::trim_unicode_space(label).empty())
        return failf("{}: recipe '{}' has a blank label", kFactoryFile, name);
  }
  return {};
}

// The recipe's name decides, not the order of the card's labels: if "big" and "docs" both match,
// "big" is returned even when the label for "docs" comes first.
std::optional<std::string> recipe_for_labels(const RepoConfig& rules, const std::vector<std::string>& labels) {
  for (const auto& [name, recipe] : rules.recipe)
    for (const std::string& mine : recipe.labels)
      for (const std::string& given : labels)
        if (text::iequals_ascii(mine, given)) return name;
  return std::nullopt;
}

}  // namespace wendro::factory
