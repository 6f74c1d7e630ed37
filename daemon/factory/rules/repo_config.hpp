#pragma once
// The repository rules (`factory.toml`) read from a TOML table into `RepoConfig`: the strict
// read, the older switches folded into the stage table, then every check in its fixed order.
// Only the first failure is reported, and nothing of a table that fails is used.

#include <string_view>

#include "protocol/factory/rule_files.hpp"
#include "util/error.hpp"
#include "util/toml/document.hpp"

namespace wendro::factory {

// The name every rules message begins with, whichever source set the key.
inline constexpr std::string_view kFactoryFile = ".wendro/factory/factory.toml";
inline constexpr std::uint64_t kMinContextTokens = 50000;

// Reads, folds and checks the merged rules table.
Result<RepoConfig> parse_repo_config(const toml::Node& table);

// One rules layer judged on its own: a table that leaves `check` to another layer is judged on
// its other keys.
Result<void> check_rules_table(toml::Node table);
// The same of a text; the error is the parser's or the checks'.
Result<void> check_rules_layer(std::string_view text);
// A project's rules text before it is stored ("invalid the project's rules: ...").
Result<void> check_rules_text(std::string_view text);

}  // namespace wendro::factory
