#pragma once
// The command-line parser over the command table. It reads the words after the program name
// level by level: the options of a command are recognised only between its name and its
// subcommand's name, so the root's connection options are refused after a command that does
// not declare options of the same name. The outcome is the chosen path with each level's
// values, or an exit: help or version (standard output, status 0), help on empty or a usage
// error (standard error, status 2).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/cli/table.hpp"

namespace wendro::client::cli {

// Reads one environment variable; none when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
// The process environment (a value that is not valid UTF-8 counts as not set).
Environment process_environment();

using ArgMap = std::map<std::string, ArgValues, std::less<>>;

struct ParsedLine {
  std::vector<std::string> path;  // command names below the root, aliases resolved
  std::vector<ArgMap> levels;     // levels[0]: the root's values, then one per path entry
};

struct ParseExit {
  std::string text;
  bool to_stderr = false;
  int status = 0;
};

using ParseOutcome = std::variant<ParsedLine, ParseExit>;

// `words` are the arguments after the program name.
ParseOutcome parse_words(const Command& root, const std::vector<std::string>& words, const Environment& env);

}  // namespace wendro::client::cli
