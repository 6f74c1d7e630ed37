/*
 * Reads risk rules from TOML and joins the repository file's rules with the project's, as a list
 * or as one new text. Each way in uses the same parser, so the same demands hold for both sources.
 * The file's rules come first in both forms, which lets the combined text be checked against the
 * list.
 */
#include "daemon/factory/risk/risk_rules.hpp"

#include <fmt/format.h>

#include "protocol/rec/toml/toml_mode.hpp"
#include "util/text/trim_end.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

Result<std::vector<RiskRule>> parse_risk_rules(std::string_view text) {
  auto map = rec::read_toml_text<RiskMap>(text, rec::TomlReadOptions{.deny_unknown = true});
  if (!map) return std::unexpected(Error(map.error().message).context(fmt::format("invalid {}", kRiskFile)));
  for (const RiskRule& rule : map->rule) {
    bool ok = !rule.paths.empty();
    // One blank path refuses the whole text, not just its rule.
    for (const std::string& path : rule.paths) ok = ok && !text::trim_unicode_space(path).empty();
    if (!ok) return failf("{}: every rule needs at least one non-empty path", kRiskFile);
  }
  return std::move(map->rule);
}

Result<std::vector<RiskRule>> merge_risk_rules(std::optional<std::string_view> file_text,
                                               std::optional<std::string_view> project_text) {
  // An absent text adds no rules, so two absent texts give an empty list, not an error.
  std::vector<RiskRule> rules;
  if (file_text) {
    auto file = parse_risk_rules(*file_text);
    if (!file) return file;
    rules = std::move(*file);
  }
  if (project_text) {
    auto project = parse_risk_rules(*project_text);
    // The added context tells a mistake in the project's rules from one in the file.
    if (!project) return std::unexpected(std::move(project.error()).context("invalid risk rules of the project"));
    rules.insert(rules.end(), std::make_move_iterator(project->begin()), std::make_move_iterator(project->end()));
  }
  return rules;
}

Result<std::string> combine_risk_rules(std::optional<std::string_view> file_text, std::string_view project_text) {
  const std::string_view project = text::trim_unicode_space(project_text);
  std::string combined;
  // A blank file is treated as absent, so the result does not open with empty lines.
  if (file_text && !text::trim_unicode_space(*file_text).empty())
    combined = fmt::format("{}\n\n{}\n", text::trim_end_unicode_space(*file_text), project);
  else
    combined = fmt::format("{}\n", project);
  // Joining text can change its meaning: in TOML, a bare key opening the project's text would fall
  // into the file's last table. The joined text must therefore parse and give the same rules as
  // the two read apart.
  auto read = parse_risk_rules(combined);
  if (!read) return std::unexpected(std::move(read.error()));
  auto apart = merge_risk_rules(file_text, project_text);
  if (!apart) return std::unexpected(std::move(apart.error()));
  if (*read != *apart)
    return failf("the project's risk rules do not combine with {}; edit the file by hand", kRiskFile);
  return combined;
}

}  // namespace wendro::factory
