#pragma once
// The read-only task tools of the full server: the cluster's scheduled tasks as summaries, one
// task in full (by id or exact name), and a task's recent runs. Every call fetches the whole
// task list afresh; nothing is kept between calls.

#include <string>
#include <string_view>
#include <vector>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/task/task.hpp"

namespace wendro::client::mcp {

bool is_task_read_tool(std::string_view name);
Task<Result<std::string>> run_task_read_tool(const std::string& name, const json::Value& arguments,
                                             const ToolConnectSettings& settings);

// Every task of the cluster, in the daemon's order.
Task<Result<std::vector<wendro::Task>>> fetch_task_list(const ToolConnectSettings& settings);
// The task `task_id` names (then `name`, ASCII case ignored, which must be unique).
Result<wendro::Task> find_task(const std::vector<wendro::Task>& tasks, const json::Value& arguments);
// The summary a listing shows of one task.
json::Value task_summary(const wendro::Task& task);

}  // namespace wendro::client::mcp
