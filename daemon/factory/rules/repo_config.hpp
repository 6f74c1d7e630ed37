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

// One rules text judged on its own, before it is stored; a text that leaves `check` to another
// source is judged on its other keys.
Result<void> check_rules_text(std::string_view text);

}  // namespace wendro::factory
