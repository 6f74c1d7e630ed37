#pragma once
// The agent tool server's tools about the agent itself: its display title (and, with their
// daemon side, the files and folders attached to it).

#include <string>

#include "client/mcp/tool_roundtrip.hpp"

namespace wendro::client::mcp {

// The trimmed title, or why it cannot be one: missing, empty, over 64 characters or holding
// control characters.
Result<std::string> check_agent_title(const json::Value& arguments);
// wendro_set_agent_title on the connection the server opened for the call.
Task<Result<std::string>> set_agent_title_tool(const json::Value& arguments, DaemonConnection& connection,
                                               const Uuid& self);

}  // namespace wendro::client::mcp
