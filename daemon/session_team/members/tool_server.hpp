#pragma once
// The team tool server: `wendro team mcp`, which every leader and worker is given so that its
// team tools reach this daemon. Before each start the client is checked (present, the daemon's
// own version, offering `team mcp`), then its arguments for the agent program are built.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/session_team/rules.hpp"
#include "util/error.hpp"

namespace wendro::daemon::session_team {

// The client beside the daemon's own executable (its current name, then the former one); the
// search path only when the daemon does not run as root, which never runs a program a PATH
// entry of someone else's could name; else the bare name, which the probe then reports.
std::filesystem::path locate_cli_executable();

// Runs `<cli> --version` and `<cli> team mcp --help` (blocking) and returns the agent
// arguments. Errors: "could not execute {}", "Wendro CLI {} does not match wendrod {}",
// "could not probe {} team mcp", "{} does not support `team mcp`".
Result<std::vector<std::string>> team_mcp_config(HeadlessAgentKind kind, const std::filesystem::path& cli,
                                                 std::string_view daemon_version);

}  // namespace wendro::daemon::session_team
