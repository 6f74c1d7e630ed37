#pragma once
// The assistant's read-only views of the system, shared by the full tool server and an
// assistant agent's tool server: one body for the 21 names, picked by exact name.

#include <string>

#include "client/mcp/tool_roundtrip.hpp"

namespace wendro::client::mcp {

Task<Result<std::string>> run_assistant_tool(const std::string& name, const json::Value& arguments,
                                             const ToolConnectSettings& settings);

}  // namespace wendro::client::mcp
