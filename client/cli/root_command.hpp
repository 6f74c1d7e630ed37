#pragma once
// The root command `wendro` with its connection options, and the one call that turns the
// process arguments into what the command bodies receive.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/cli/parser.hpp"
#include "client/cli/table.hpp"
#include "client/cli/root_options.hpp"
#include "util/error.hpp"

namespace wendro::client::cli {

// The whole command tree: the root, its seven connection options and every top-level command.
Command build_root_command();

struct CommandLine {
  RootOptions root;
  Matches command;
};

// The root options of a parsed line (in declaration order) and the matches of its command.
CommandLine read_cli(ParsedLine line);

// `words` are the arguments after the program name. An exit is help, the version or a usage
// error, to be printed as it says and ended with its status.
std::variant<CommandLine, ParseExit> parse_command_line(const std::vector<std::string>& words,
                                                        const Environment& env);

// The long help of a command path ("profile add"; empty for the root), or
// "`{path}` has no subcommand '{word}'. Available: {names}".
Result<std::string> cli_help_text(std::string_view command_text, const Environment& env);

}  // namespace wendro::client::cli
