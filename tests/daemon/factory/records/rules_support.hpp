#pragma once
// Reading a rules text the way the loader does, for the tables of cases.

#include <string>
#include <string_view>

#include "daemon/factory/rules/layers.hpp"
#include "daemon/factory/rules/repo_config.hpp"
#include "protocol/rec/toml/toml_mode.hpp"

namespace wendro::factory {

// The rules of one text alone (the repository's file), or why they do not load.
inline Result<RepoConfig> rules_of(std::string_view text) {
  return load_repo_rules({{kRepositoryLayer, text}});
}

// "" when the text loads; else the whole error chain.
inline std::string refusal_of(std::string_view text) {
  auto r = rules_of(text);
  return r ? "" : r.error().to_string();
}

}  // namespace wendro::factory
