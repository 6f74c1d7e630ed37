/*
 * Turns a TOML table into a checked `RepoConfig`, passing it through the stage, agent, top-level
 * and recipe checks in turn. Folding has to come before these, because the stage lookups and the
 * recipes work on the stage table and not on the older switches. The table, layer and text entry
 * points feed the same path and keep only its verdict.
 */
#include "daemon/factory/rules/repo_config.hpp"

#include <cmath>

#include <fmt/format.h>

#include "daemon/factory/rules/agents.hpp"
#include "daemon/factory/rules/recipes.hpp"
#include "daemon/factory/rules/stages.hpp"
#include "protocol/rec/toml/toml_mode.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

bool blank(std::string_view text) { return text::trim_unicode_space(text).empty(); }
// TOML can hold `inf` and `nan`; the finite test refuses both, where `usd > 0` alone would accept
// infinity.
bool positive_amount(double usd) { return std::isfinite(usd) && usd > 0; }

// The plain checks of the top-level keys, in their order.
Result<void> check_top_level(const RepoConfig& r) {
  if (blank(r.check)) return fail("`check` must name the command that verifies a change");
  if (blank(r.setup)) return fail("`setup` must not be empty");
  if (!positive_amount(r.max_usd)) return fail("`max_usd` must be a positive amount");
  if (r.max_usd_per_day && !positive_amount(*r.max_usd_per_day)) return fail("`max_usd_per_day` must be a positive amount");
  if (r.max_context_tokens < kMinContextTokens) return failf("`max_context_tokens` must be at least {}", kMinContextTokens);
  if (r.refresh_context_pct < 10 || r.refresh_context_pct > 95) return fail("`refresh_context_pct` must be between 10 and 95");
  if (r.max_turn_requests < 1) return fail("`max_turn_requests` must be at least 1");
  if (r.max_open_prs < 1) return fail("`max_open_prs` must be at least 1");
  if (r.max_diff_lines < 1) return fail("`max_diff_lines` must be at least 1");
  // Written as a negated range so that NaN, which fails both comparisons, is refused; testing `< 0
  // || > 1` would let it through.
  if (!(r.holdout_pass_rate >= 0 && r.holdout_pass_rate <= 1)) return fail("`holdout_pass_rate` must be between 0 and 1");
  // This key and the two after it may be left out; they are refused only when present but blank.
  if (r.intake_label && blank(*r.intake_label)) return fail("`intake_label` must not be blank");
  if (r.deploy && blank(*r.deploy)) return fail("`deploy` must not be blank");
  if (r.test && blank(*r.test)) return fail("`test` must not be blank; leave it out to skip the step");
  return {};
}

std::unexpected<Error> in_file(Error e) { return std::unexpected(std::move(e).context(std::string(kFactoryFile))); }

}  // namespace

Result<RepoConfig> parse_repo_config(const toml::Node& table) {
  // Unknown keys are errors, so a misspelled setting fails the load instead of being ignored.
  auto read = rec::read_toml<RepoConfig>(table, "", rec::TomlReadOptions{.deny_unknown = true});
  if (!read) return std::unexpected(Error(read.error().message).context(fmt::format("invalid {}", kFactoryFile)));
  RepoConfig rules = std::move(*read);
  fold_stage_switches(rules);

  if (auto r = check_stage_table(rules); !r) return in_file(std::move(r.error()));
  // A triage agent that sets nothing of its own is the coding agent's (or claude's): the coding
  // agent's check names what is missing then.
  if (rules.triage_provider || rules.triage_model || rules.triage_effort) {
    const RoleAgent triage = triage_agent(rules);
    if (auto r = check_agent_settings("triage_", triage.provider, triage.model, triage.effort); !r)
      return in_file(std::move(r.error()));
  }
  if (auto r = check_top_level(rules); !r) return in_file(std::move(r.error()));
  if (auto r = check_role_agents(rules); !r) return in_file(std::move(r.error()));
  // Recipes come last because each is applied to these rules and its agents are checked again: a
  // fault in the rules' own agents would otherwise be blamed on a recipe. Their errors already
  // carry the file name, so `in_file` is not used here.
  if (auto r = check_recipes(rules); !r) return std::unexpected(std::move(r.error()));
  return rules;
}

Result<void> check_rules_table(toml::Node table) {
  if (!table.find("check")) table.as_table().push_back(toml::Entry{"check", {}, toml::Node("true")});
  if (auto r = parse_repo_config(table); !r) return std::unexpected(std::move(r.error()));
  return {};
}

Result<void> check_rules_layer(std::string_view text) {
  auto doc = rec::parse_toml(text);
  if (!doc) return fail(doc.error().message);
  return check_rules_table(std::move(*doc));
}

Result<void> check_rules_text(std::string_view text) {
  return with_context(check_rules_layer(text), "invalid the project's rules");
}

}  // namespace wendro::factory
