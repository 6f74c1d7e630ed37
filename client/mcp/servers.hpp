#pragma once
// The four stdio tool servers of `wendro`: the full catalogue (`mcp`), the agent server
// (`agent mcp`), the team server (`team mcp`) and the report server (`report mcp`).

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/mcp/tool_roundtrip.hpp"
#include "client/root_options.hpp"

namespace wendro::client::mcp {

// True for the command path of one of the servers.
bool is_tool_server_command(const cli::Matches& command);
// Resolves where the daemon is, then serves standard input until it ends.
Task<int> run_tool_server_command(const RootOptions& root, const cli::Matches& command, const Console& console);

}  // namespace wendro::client::mcp
