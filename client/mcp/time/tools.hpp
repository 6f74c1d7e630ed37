#pragma once
// The ten time tools of `wendro mcp` (and `wendro time`): the timer, entries and projects of
// the user's time tracking. Every call loads the last 30 days first and acts for the account
// found there; each request goes on a connection of its own.

#include <string>
#include <string_view>

#include "client/mcp/time/values.hpp"
#include "client/mcp/tool_roundtrip.hpp"

namespace wendro::client::mcp {

Task<Result<std::string>> run_time_tool(const std::string& name, const json::Value& arguments, const ToolConnectSettings& settings);

namespace time_tools {
// `list_time_data` for the range, removed records dropped.
Task<Result<Snapshot>> fetch_time_data(const ToolConnectSettings& settings, Timestamp from, Timestamp to);
}

}  // namespace wendro::client::mcp
