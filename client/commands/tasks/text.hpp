#pragma once
// What `wendro task` reads from its options and prints: the schedule and pause-length texts,
// the executor chosen by --cmd or --prompt, the clearable run-as account, the task table of
// `task ls` and the detail text of `task get`. No connection here, so each is tested alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/task/task.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::client {

// "once", "cron:<expr>" (each "_" a space) or "interval:<secs>" (a positive whole number).
Result<TaskSchedule> parse_task_schedule(std::string_view text);
// A positive whole number followed by s, m, h, d or w; the length in seconds.
Result<std::int64_t> parse_task_duration(std::string_view text);

// The agent flags shared by `task new` and `task update`.
struct AgentTaskArgs {
  std::optional<std::string> prompt;
  std::optional<std::string> agent;  // claude, codex or opencode
  std::optional<std::string> model;
  std::optional<std::string> effort;
  bool continue_agent = false;
};
// None when no agent flag was given; an error when one is given without --prompt.
Result<std::optional<AgentTaskSpec>> agent_task_spec_from_args(const AgentTaskArgs& args);
// The agent turn of --prompt, else the shell command of --cmd, else "give --cmd or --prompt".
Result<TaskExecutor> task_executor_from_options(const std::optional<std::string>& cmd, const AgentTaskArgs& args);

// The --user of an update: not given (leave it), clear it (blank after trimming) or a name.
struct AccountChange {
  enum class Kind { keep, clear, set } kind = Kind::keep;
  std::string name;
};
AccountChange parse_clearable_account(const std::optional<std::string>& user);

// "%Y-%m-%d %H:%M:%S UTC".
std::string format_utc_time(const Timestamp& t);
// "claude", "codex", "opencode", and "agent" for the OpenRouter provider.
std::string provider_display_name(AgentProvider provider);
std::string task_status_name(TaskStatus status);

// The table of `task ls` (header and one row per task), or "No tasks." / "No tasks on node X.".
std::string task_table_text(const std::vector<wendro::Task>& tasks, const std::optional<Uuid>& node, const Timestamp& now);
// The lines of `task get`; a pause in force at `now` shows as the status and holds the next run.
std::string task_detail_text(const wendro::Task& task, const Timestamp& now);

}  // namespace wendro::client
