/*
 * Merges rule texts as TOML tables, a later layer winning over an earlier one, and turns the
 * result into a checked config or back into text. `merged_layers` parses each text and feeds it to
 * `merge_rule_table`; both `load_repo_rules` and `fold_project_rules` build on it. Validation runs
 * on the merged table and not on each layer, so a layer may be incomplete by itself.
 */
#include "daemon/factory/rules/layers.hpp"

#include <fmt/format.h>

#include "daemon/factory/rules/repo_config.hpp"
#include "protocol/rec/toml/toml_mode.hpp"
#include "util/toml/writer.hpp"

namespace wendro::factory {
namespace {

// Sets `key` of the table to `value`, in place when the key is there, else at the end.
void put(toml::Node& table, std::string key, toml::Node value) {
  if (toml::Node* at = table.find(key)) {
    *at = std::move(value);
    return;
  }
  table.as_table().push_back(toml::Entry{std::move(key), {}, std::move(value)});
}

// `depth` 2: stages merge each stage key by key; depth 1: recipes are replaced by name.
void merge_entries(toml::Node& into, toml::Node incoming, int depth) {
  // With depth 2 on `stages`, a stage present on both sides is entered once more and its keys are
  // set one by one: an earlier {mode, min_tier} under a later {mode} keeps its min_tier. At depth
  // 1 the entry is replaced, so a recipe never mixes keys of two layers.
  for (toml::Entry& e : incoming.as_table()) {
    toml::Node* mine = into.find(e.key);
    if (depth > 1 && mine && mine->is_table() && e.value.is_table())
      merge_entries(*mine, std::move(e.value), depth - 1);
    else
      put(into, std::move(e.key), std::move(e.value));
  }
}

}  // namespace

// The special merging needs a table on both sides. If either side is missing or is another type,
// the incoming value simply takes the place.
void merge_rule_table(toml::Node& into, toml::Node incoming) {
  for (toml::Entry& e : incoming.as_table()) {
    toml::Node* mine = into.find(e.key);
    const bool both_tables = mine && mine->is_table() && e.value.is_table();
    if (both_tables && e.key == "stages")
      merge_entries(*mine, std::move(e.value), 2);
    else if (both_tables && e.key == "recipe")
      merge_entries(*mine, std::move(e.value), 1);
    else
      put(into, std::move(e.key), std::move(e.value));
  }
}

namespace {

// The order of the vector is the precedence, lowest first. A layer without text is skipped, and
// the first text that does not parse ends the merge with its label in the error.
Result<toml::Node> merged_layers(const std::vector<RuleLayer>& layers) {
  toml::Node merged;
  for (const RuleLayer& layer : layers) {
    if (!layer.text) continue;
    auto doc = rec::parse_toml(*layer.text);
    if (!doc) return std::unexpected(Error(doc.error().message).context(fmt::format("invalid {}", layer.label)));
    merge_rule_table(merged, std::move(*doc));
  }
  return merged;
}

}  // namespace

Result<RepoConfig> load_repo_rules(const std::vector<RuleLayer>& layers) {
  auto table = merged_layers(layers);
  if (!table) return std::unexpected(std::move(table.error()));
  toml::Node& merged = *table;
  // Looked for after the merge, so any layer may supply `check`.
  if (!merged.find("check"))
    return failf("set a `check` command: Check command in the factory or project settings, or `check` in {} on the "
                 "default branch",
                 kFactoryFile);
  return parse_repo_config(merged);
}

// Only the repository and project layers go in, so values from the factory settings or the
// organization are not written into the repository's file.
Result<std::string> fold_project_rules(std::optional<std::string_view> file_text, std::string_view project_text) {
  auto merged = merged_layers({{kRepositoryLayer, file_text}, {kProjectLayer, project_text}});
  if (!merged) return std::unexpected(std::move(merged.error()));
  // Checked before writing, so rules that do not hold together give an error and no text.
  if (auto r = check_rules_table(*merged); !r) return std::unexpected(std::move(r.error()));
  auto text = toml::write_sorted(*merged);
  if (!text) return std::unexpected(std::move(text.error()).context("could not write the rules as TOML"));
  return text;
}

// This order sets who wins: the project's own text comes last and overrides the other three.
std::vector<RuleLayer> project_layers(std::optional<std::string_view> settings, std::optional<std::string_view> organization,
                                      std::optional<std::string_view> repository, std::optional<std::string_view> project) {
  return {{kSettingsLayer, settings}, {kOrganizationLayer, organization}, {kRepositoryLayer, repository}, {kProjectLayer, project}};
}

}  // namespace wendro::factory
