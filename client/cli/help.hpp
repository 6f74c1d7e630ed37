#pragma once
// Help texts rendered from the command table: the short help (`-h`: about texts) and the long
// help (`--help`: long about texts, long argument helps, possible values with their helps),
// both ended by the command's after-help text; the usage line; and the help of any command
// path for tools that show it.

#include <string>
#include <string_view>
#include <vector>

#include "client/cli/parser.hpp"
#include "client/cli/table.hpp"
#include "util/error.hpp"

namespace wendro::client::cli {

enum class HelpForm { short_form, long_form };

// `names` is the path of `cmd` from the program name ({"wendro", "profile", "add"}).
std::string render_help(const Command& cmd, const std::vector<std::string>& names, HelpForm form,
                        const Environment& env);
// "wendro send [OPTIONS] <SESSION> <PROMPT>"
std::string usage_line(const Command& cmd, const std::vector<std::string>& names);
// How an argument is named in errors and help: "--host <HOST>", "--tls", "<SESSION>".
std::string arg_display(const Arg& arg);

// The long help of the command path in `command_text` (words split at white space, the word
// "wendro" skipped), or "`{path}` has no subcommand '{word}'. Available: {names}".
Result<std::string> help_for_path(const Command& root, std::string_view command_text, const Environment& env);

}  // namespace wendro::client::cli
