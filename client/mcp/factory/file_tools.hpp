#pragma once
// The file and share tools of the full tool server: list a Files tab, read one config file
// with its revision, write or delete it; list, create, join, change and stop factory shares.

#include <string>
#include <string_view>

#include "client/mcp/tool_roundtrip.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

// Exactly the three file tools, and the five share tools; both families run in
// `run_factory_file_tool`.
bool is_factory_file_tool(std::string_view name);
bool is_factory_share_tool(std::string_view name);
Task<Result<std::string>> run_factory_file_tool(std::string name, json::Value arguments, const ToolConnectSettings& settings);

}  // namespace wendro::client::mcp
