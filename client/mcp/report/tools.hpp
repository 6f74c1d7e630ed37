#pragma once
// The report tool server (`wendro report mcp`): an agent posts its results to the report feed,
// changes and attaches files to its reports, and lists earlier ones. Every call connects
// first, before the tool's name is looked at.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/report/report.hpp"

namespace wendro::client::mcp {

Task<Result<std::string>> call_report_tool(const std::string& name, const json::Value& arguments,
                                           const ToolConnectSettings& settings);
// One report tool on an open connection.
Task<Result<std::string>> run_report_tool(const std::string& name, const json::Value& arguments,
                                          DaemonConnection& connection);
Task<Result<void>> run_report_mcp_server(const ToolConnectSettings& settings);

// `level` by its wire name; none when absent or not a string.
Result<std::optional<ReportLevel>> read_report_level(const json::Value& arguments);
// The string items of `tags`; none when it is not an array, so an update can leave tags alone.
std::optional<std::vector<std::string>> read_report_tags(const json::Value& arguments);
// The string items of the array under `key`, or an empty list.
std::vector<std::string> read_string_list(const json::Value& arguments, std::string_view key);
// The `report_id` argument. Errors: "report_id is required", "report_id must be a UUID".
Result<Uuid> report_id_argument(const json::Value& arguments);
// The process's current folder as text (invalid UTF-8 replaced); none when it cannot be read.
std::optional<std::string> current_dir_text();
// "<id>  <level>  <created>  [* ]<title>[  (<task>)][  [tags]]".
std::string format_report_line(const Report& report);
// The content type of a file by its last extension, letter case ignored.
std::string attachment_content_type(std::string_view file_name);

}  // namespace wendro::client::mcp
