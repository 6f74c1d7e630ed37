#pragma once
// Looking through a shell wrapper: the command line a `cmd` process was asked to run with its
// /c switch, or a PowerShell process with -Command (and its relatives), so that an agent
// program started through a shell is still recognised.

#include <optional>
#include <string>
#include <vector>

namespace wendro::daemon::session {

// The arguments after the first "/c" (either case), joined by spaces; none when it is missing
// or last.
std::optional<std::string> cmd_inner_command(const std::vector<std::string>& args);
// The arguments after the first of -c, -f, -file, -command, -encodedcommand, -commandwithargs
// (any case), joined by spaces; none when missing or last.
std::optional<std::string> powershell_inner_command(const std::vector<std::string>& args);

}  // namespace wendro::daemon::session
