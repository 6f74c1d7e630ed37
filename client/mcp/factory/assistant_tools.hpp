#pragma once
// The assistant's two factory tools: the factory overview as its manager sees it, and the
// factory users of each node with what each is signed in as.

#include <string>
#include <string_view>

#include "client/mcp/tool_roundtrip.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

bool is_factory_assistant_tool(std::string_view name);
Task<Result<std::string>> run_factory_assistant_tool(std::string name, json::Value arguments,
                                                     const ToolConnectSettings& settings);

}  // namespace wendro::client::mcp
