#pragma once
// The assistant's looks into running programs: the daemon's own log, the log or diagnostics
// buffer of a connected app, the apps connected to each node, and an app's performance
// recorder. Every log line handed back has had its credentials removed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/node/app_perf.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

bool is_diagnostics_tool(std::string_view name);
Task<Result<std::string>> run_diagnostics_tool(const std::string& name, const json::Value& arguments,
                                               const ToolConnectSettings& settings);

// The lines holding `contains` (case ignored), redacted, the last `keep` of them.
std::vector<std::string> filter_log_lines(const std::vector<std::string>& lines, const std::optional<std::string>& contains,
                                          std::size_t keep, std::string_view token);
// An argument that counts only as a non-negative integer: 0 is 1, past `maximum` is `maximum`.
std::uint32_t bounded_count(const json::Value& arguments, std::string_view key, std::uint32_t fallback, std::uint32_t maximum);

// The performance recorder's action word, exactly start, stop, status or report.
Result<AppPerfAction> parse_perf_action(std::string_view text);
// What the assistant reads of a finished recording: its summary and hotspots members when it
// has either, else the report as it stands.
json::Value perf_report_view(const json::Value& report);

}  // namespace wendro::client::mcp
