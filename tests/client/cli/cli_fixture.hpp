/*
 * Parses a list of words into a CommandLine or a ParseExit, with environment lookups answered from
 * a map that the test passes in.
 */
#pragma once
// Parses a command line against the real command table with a fixed environment.

#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "client/cli/root_command.hpp"

namespace wendro::client::cli::testing {

using EnvMap = std::map<std::string, std::string>;

// The lambda owns the map, so the Environment outlives the caller's copy; a name missing from it
// gives nullopt, while a variable set to an empty string is still found.
inline Environment env_of(EnvMap vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

inline std::variant<CommandLine, ParseExit> parse(const std::vector<std::string>& words, EnvMap vars = {}) {
  return parse_command_line(words, env_of(std::move(vars)));
}

// Splits on whitespace and knows no quoting, so a word that is empty or holds a space has to be
// given to parse directly.
inline std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace wendro::client::cli::testing
