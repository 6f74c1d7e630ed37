#pragma once
// The nine factory project and account tools of the full tool server: create, change, remove
// and dry-run projects, create factory users and install their agent programs, and the
// factory's GitHub accounts.

#include <string>
#include <string_view>

#include "client/mcp/tool_roundtrip.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

bool is_factory_project_tool(std::string_view name);
Task<Result<std::string>> call_factory_project_tool(std::string name, json::Value arguments, const ToolConnectSettings& settings);

}  // namespace wendro::client::mcp
