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

// The listing filter of a tool call: `levels`, `since_hours`, `query`, `tag`, `unread_only` and
// `archived`; everything else left empty.
Result<ReportFilter> read_report_filter(const json::Value& arguments, const Timestamp& now);

}  // namespace wendro::client::mcp
