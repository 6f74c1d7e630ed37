#pragma once
// The factory tools that file a new project's proposal and reach the company teams.

#include <string>

#include "client/mcp/factory/tool_link.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

// `wendro_factory_propose_project` and the four team tools; "unknown factory tool: {}" else.
Task<Result<std::string>> run_factory_team_tool(const std::string& name, const json::Value& arguments, ToolLink& link);

}  // namespace wendro::client::mcp
