#pragma once
// The assistant tools that read what others wrote down: the reports agents post for people,
// with a note that their content is data, and the change history of the cluster's nodes.

#include <string>
#include <string_view>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/report/report.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

// wendro_list_reports, wendro_read_report, wendro_change_history, wendro_change_entry.
bool is_report_history_tool(std::string_view name);
Task<Result<std::string>> run_report_history_tool(const std::string& name, const json::Value& arguments,
                                                  const ToolConnectSettings& settings);

// The listing filter of a tool call: `levels`, `since_hours` (hours before `now`, at most a
// year), `query`, `tag`, `unread_only` and `archived`; everything else left empty.
Result<ReportFilter> report_filter_from_args(const json::Value& arguments, const Timestamp& now = Timestamp::now());
// An identifier argument: "{key} is required" when missing or blank, "{key} must be a UUID"
// (with the parser's reason) when it is no UUID.
Result<Uuid> uuid_argument(const json::Value& arguments, std::string_view key);

}  // namespace wendro::client::mcp
