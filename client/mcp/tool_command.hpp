#pragma once
// `wendro tool`: the full server's tools from a shell. `ls` lists the catalogue (no daemon
// needed); `call` runs one tool through the same body an agent's call runs.

#include <string>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/mcp/tool_roundtrip.hpp"
#include "client/cli/root_options.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

bool is_tool_command(const cli::Matches& command);
// The daemon the tool commands reach, with its token; without one fails "no daemon token: ...".
Result<ToolConnectSettings> resolve_tool_connection(const RootOptions& root);
Task<int> run_tool_command(const RootOptions& root, const cli::Matches& command, const Console& console);

// Runs one tool of the full server and prints its text and a line break.
Task<Result<void>> run_tool(const ToolConnectSettings& settings, const std::string& name, const json::Value& arguments,
                            const Console& console);

// One entry per tool: "name(a, b*, c)\n    first sentence of the description", the arguments
// in ascending order with "*" on the required ones.
std::vector<std::string> tool_usage_lines(const json::Value& catalog);
// The `call` arguments: a JSON object, refused before any daemon is reached.
Result<json::Value> parse_tool_arguments(std::string_view text);

}  // namespace wendro::client::mcp
