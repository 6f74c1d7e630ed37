#pragma once
// The readers of the task tools' arguments: which task a call names, a new executor, a pause
// window, a working folder and a schedule, and the `update_task` request a change becomes.
// Every failure is the exact text the agent reads; nothing is sent when a reader fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/client_message/sessions.hpp"
#include "protocol/task/task.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::client::mcp {

// `task_id` as a UUID in any common form; none when absent or blank.
Result<std::optional<Uuid>> read_task_id_arg(const json::Value& arguments);
// The task `task` names: a UUID looks the id up, any other text the name.
// The task carries this name, up to the case of the ASCII letters; a task without a name
// matches nothing.
bool task_name_matches(const wendro::Task& task, std::string_view name);
Result<wendro::Task> resolve_task_ref(const std::vector<wendro::Task>& tasks, const json::Value& arguments);
// The end of a pause from `minutes` or `until`; none pauses until resumed.
Result<std::optional<Timestamp>> read_pause_window(const json::Value& arguments, Timestamp now);
// A drive letter and colon, or a leading "/" or "\".
Result<std::string> check_absolute_dir(std::string_view text);
// A shell executor from `command`, an agent one from `prompt` (with agent, model, effort and
// continue_agent); none when neither is given.
Result<std::optional<TaskExecutor>> read_task_executor(const json::Value& arguments);
// "once", "cron:<expr>" (underscores as blanks) or "interval:<seconds>".
Result<TaskSchedule> parse_schedule_text(std::string_view text);
// An update of `task` that changes nothing yet, routed to the task's node.
client_message::UpdateTask blank_task_update(const wendro::Task& task);
// The changes wendro_task_update asks for, as a whole request.
Result<client_message::UpdateTask> build_task_update(const wendro::Task& task, const json::Value& arguments);
// The text, or "[clipped] ..." and its last `max_chars` characters.
std::string clip_run_output(std::string_view text, std::size_t max_chars);

}  // namespace wendro::client::mcp
