#pragma once
// The four stdio tool servers of `wendro`: the full catalogue (`mcp`), the agent server
// (`agent mcp`), the team server (`team mcp`) and the report server (`report mcp`).

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/mcp/tool_roundtrip.hpp"
#include "client/cli/root_options.hpp"

namespace wendro::client::mcp {

// One call of the full server's catalogue (also `wendro tool call`): the body's text, or its
// failure; "unknown tool: NAME" for a name no area serves.
Task<Result<std::string>> call_mcp_tool(const std::string& name, const json::Value& arguments,
                                        const ToolConnectSettings& settings);
// Where the full server's tools reach a daemon: the root options, the profile or the session
// socket, with the typed, profile or local daemon token (empty when there is none: the tools
// then fail as the daemon refuses them, while the catalogue is still served).
Result<ToolConnectSettings> full_server_settings(const RootOptions& root);

// Serves `wendro agent mcp`: the agent catalogue for an ordinary agent, or for the assistant
// when WENDRO_AGENT_KIND is "assistant".
Task<Result<void>> run_agent_mcp_server(const ToolConnectSettings& settings);

// True for the command path of one of the servers.
bool is_tool_server_command(const cli::Matches& command);
// Resolves where the daemon is, then serves standard input until it ends.
Task<int> run_tool_server_command(const RootOptions& root, const cli::Matches& command, const Console& console);

}  // namespace wendro::client::mcp
