#pragma once
// The task tools of the full server. Reading: the cluster's scheduled tasks as summaries, one
// task in full (by id or exact name), a task's recent runs. Changing: create, update, pause,
// resume, trigger, cancel and delete, each one request after the task was found in a fresh
// list. Nothing is kept between calls.

#include <string>
#include <string_view>
#include <vector>

#include "client/mcp/tool_roundtrip.hpp"
#include "protocol/task/task.hpp"

namespace wendro::client::mcp {

bool is_task_read_tool(std::string_view name);
Task<Result<std::string>> run_task_read_tool(const std::string& name, const json::Value& arguments,
                                             const ToolConnectSettings& settings);

bool is_task_write_tool(std::string_view name);
Task<Result<std::string>> run_task_write_tool(const std::string& name, const json::Value& arguments,
                                              const ToolConnectSettings& settings);

// Every task of the cluster, in the daemon's order.
Task<Result<std::vector<wendro::Task>>> fetch_task_list(const ToolConnectSettings& settings);
// The task `task_id` names (then `name`, ASCII case ignored, which must be unique).
Result<wendro::Task> find_task(const std::vector<wendro::Task>& tasks, const json::Value& arguments);
// The summary the task tools show of one task: its fields in key order, times in UTC.
json::Value task_summary(const wendro::Task& task);
// The same summary, under the name the listing and creating tools use.
inline json::Value task_summary_json(const wendro::Task& task) { return task_summary(task); }

}  // namespace wendro::client::mcp
