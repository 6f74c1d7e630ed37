#pragma once
// The declarative command table: a command is its name, texts, hidden marks, arguments and
// subcommands; an argument is its id, how it is typed, its value check, default, environment
// variable and help. The parser and the help renderer read nothing else, so a command line's
// behaviour and its help always agree.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace wendro::client::cli {

// Checks one typed value and returns the form the bodies read (a UUID lower-case hyphenated,
// an integer without a leading "+"); the error is the reason shown after "invalid value".
using ValueCheck = std::function<Result<std::string>(std::string_view)>;

struct PossibleValue {
  std::string name;
  std::string help;  // shown in the long help only
};

struct Arg {
  std::string id;
  std::string long_name;        // without "--"; empty for a positional
  char short_name = 0;          // 0 when none
  std::string value_name;       // empty for a flag
  bool flag = false;
  bool required = false;
  bool repeatable = false;      // an option given more than once; a positional taking every word left
  char delimiter = 0;           // each value is split at this character
  bool hidden = false;          // accepted, never shown in help
  std::optional<std::string> default_value;
  std::string env;              // environment fallback, empty when none
  bool hide_env_value = false;  // help names the variable but never shows its value
  std::vector<PossibleValue> values;  // a fixed set, matched exactly
  ValueCheck check;             // empty: any text
  std::vector<std::string> requires_ids;   // ids that must be present with this one
  std::vector<std::string> conflicts_ids;  // ids that must not be present with this one
  std::vector<std::string> required_unless_ids;  // required unless one of these is present
  std::vector<std::pair<std::string, std::string>> required_if_eq;  // required when id has this value
  std::string help;
  std::string long_help;        // empty: `help` in both helps

  bool positional() const { return long_name.empty() && short_name == 0; }
  bool takes_value() const { return !flag; }

  // Fluent setters, so a declaration reads as one expression.
  Arg& about(std::string text) { help = std::move(text); return *this; }
  Arg& value(std::string name) { value_name = std::move(name); return *this; }
  Arg& def(std::string text) { default_value = std::move(text); return *this; }
  Arg& with_env(std::string name, bool hide_value = false) {
    env = std::move(name);
    hide_env_value = hide_value;
    return *this;
  }
  Arg& needed() { required = true; return *this; }
  Arg& many() { repeatable = true; return *this; }
  Arg& split_at(char c) { delimiter = c; return *this; }
  Arg& checked(ValueCheck c) { check = std::move(c); return *this; }
  Arg& one_of(std::vector<PossibleValue> set) { values = std::move(set); return *this; }
  Arg& requires_arg(std::string id_) { requires_ids.push_back(std::move(id_)); return *this; }
  Arg& conflicts_with(std::string id_) { conflicts_ids.push_back(std::move(id_)); return *this; }
  Arg& hide() { hidden = true; return *this; }
  Arg& required_unless(std::string id_) { required_unless_ids.push_back(std::move(id_)); return *this; }
  Arg& required_if(std::string id_, std::string value_) {
    required_if_eq.emplace_back(std::move(id_), std::move(value_));
    return *this;
  }
  Arg& long_about(std::string text) { long_help = std::move(text); return *this; }
};

// `--long <VALUE>` named by its id with hyphens; `short_name` 0 for none.
Arg option(std::string id, char short_name = 0);
// `--long`, a flag.
Arg flag(std::string id, char short_name = 0);
// `<VALUE>`, the value name being the id in upper case.
Arg positional(std::string id);

struct Command {
  std::string name;
  std::string about;
  std::string long_about;  // empty: `about` in both helps
  std::string after_help;
  std::string version;     // the root only: enables -V/--version
  bool hidden = false;
  std::vector<std::string> hidden_aliases;
  bool requires_subcommand = false;
  bool help_on_empty = false;  // given no words at all, show the help (on standard error, status 2)
  bool unparsed = false;       // argument table not declared yet: every word after the name is kept
  std::vector<Arg> args;
  std::vector<Command> subcommands;

  Command& arg(Arg a) { args.push_back(std::move(a)); return *this; }
  Command& sub(Command c) { subcommands.push_back(std::move(c)); return *this; }
  Command& group() { requires_subcommand = help_on_empty = true; return *this; }
  Command& alias(std::string a) { hidden_aliases.push_back(std::move(a)); return *this; }

  // The subcommand named `word` or having it as an alias; null when none.
  const Command* find(std::string_view word) const;
  const Arg* find_arg(std::string_view id) const;
};

Command command(std::string name, std::string about, std::string long_about = {});

// The id under which the words of a command without a declared argument table arrive.
inline constexpr std::string_view kUnparsedId = "unparsed";

}  // namespace wendro::client::cli
