#pragma once
// The rules of a project merged from their layers, later over earlier: the node's factory
// settings, the organisation's rules, the repository's file and the project's own text. Under
// `stages` each stage merges key by key, under `recipe` each recipe is replaced whole by name,
// and every other key (arrays and tables included) is replaced whole.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/factory/rule_files.hpp"
#include "util/error.hpp"
#include "util/toml/document.hpp"

namespace wendro::factory {

// The layer labels, in merge order; each names its layer in messages.
inline constexpr std::string_view kSettingsLayer = "the factory settings";
inline constexpr std::string_view kOrganizationLayer = "the organization's rules (.wendro/company/factory.toml)";
inline constexpr std::string_view kRepositoryLayer = ".wendro/factory/factory.toml";
inline constexpr std::string_view kProjectLayer = "the project's rules";

struct RuleLayer {
  std::string_view label;
  std::optional<std::string_view> text;  // none: the layer is skipped
};

// Merges `incoming` into `into` by the rules above.
void merge_rule_table(toml::Node& into, toml::Node incoming);

// Parses every present layer (a text that does not parse fails "invalid {label}"), merges them
// in order, requires `check`, and reads and checks the result.
Result<RepoConfig> load_repo_rules(const std::vector<RuleLayer>& layers);

// The repository's file with the project's rules laid over it, checked (without asking for
// `check`, which another layer may give) and written as TOML, keys in byte order: the file's
// new text when the owner publishes the project's rules.
Result<std::string> fold_project_rules(std::optional<std::string_view> file_text, std::string_view project_text);

// The four layers in their order, each optional.
std::vector<RuleLayer> project_layers(std::optional<std::string_view> settings, std::optional<std::string_view> organization,
                                      std::optional<std::string_view> repository, std::optional<std::string_view> project);

}  // namespace wendro::factory
