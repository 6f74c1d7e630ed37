#pragma once
// The agent tool server's tools about the agent itself: its display title (and, with their
// daemon side, the files and folders attached to it), and the assistant's action proposals.

#include <string>

#include "client/mcp/tool_roundtrip.hpp"

namespace wendro::client::mcp {

// wendro_propose_action: puts a change on a card in the app for the user to apply or decline.
// The agent id and the arguments are checked before the call's own connection is opened.
Task<Result<std::string>> propose_action_tool(const json::Value& arguments, const ToolConnectSettings& settings);

// The trimmed title, or why it cannot be one: missing, empty, over 64 characters or holding
// control characters.
Result<std::string> read_title_arg(const json::Value& arguments);
// wendro_set_agent_title on the connection the server opened for the call.
Task<Result<std::string>> set_agent_title_tool(const json::Value& arguments, DaemonConnection& connection,
                                               const Uuid& self);

}  // namespace wendro::client::mcp
