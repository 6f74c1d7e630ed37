#include "client/mcp/tools/task_args.hpp"

#include <charconv>
#include <limits>

#include "client/mcp/tools/task.hpp"
#include "client/mcp/tool_args.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::mcp {

namespace {

// The latest instant a pause may end at: the last second an RFC 3339 year can hold.
constexpr std::int64_t kLatestSecond = 253402300799;  // 9999-12-31T23:59:59Z
constexpr std::uint64_t kSpanLimitSeconds = 9223372036854775;

bool given(const json::Value& args, std::string_view key) {
  const json::Value* v = arg_member(args, key);
  return v && !v->is_null();
}

}  // namespace

Result<std::optional<Uuid>> read_task_id_arg(const json::Value& args) {
  auto text = optional_str_arg(args, "task_id");
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<Uuid>();
  auto id = Uuid::parse(**text);
  if (!id) return std::unexpected(std::move(id.error()).context("task_id must be a UUID"));
  return std::optional<Uuid>(*id);
}

bool task_name_matches(const wendro::Task& task, std::string_view name) {
  return task.name && text::iequals_ascii(*task.name, name);
}

Result<wendro::Task> resolve_task_ref(const std::vector<wendro::Task>& tasks, const json::Value& args) {
  auto text = optional_str_arg(args, "task");
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return fail("task is required");
  json::Object lookup;
  lookup.push_back(json::Member{Uuid::parse(**text) ? "task_id" : "name", json::Value(**text)});
  return find_task(tasks, json::Value(std::move(lookup)));
}

Result<std::optional<Timestamp>> read_pause_window(const json::Value& args, Timestamp now) {
  auto minutes = optional_integer_arg(args, "minutes");
  if (!minutes) return std::unexpected(std::move(minutes.error()));
  auto until = optional_str_arg(args, "until");
  if (!until) return std::unexpected(std::move(until.error()));
  if (!*minutes && !*until) return std::optional<Timestamp>();
  if (!*minutes) {
    auto at = Timestamp::parse_rfc3339(**until);
    if (!at) return std::unexpected(std::move(at.error()).context("until must be an RFC 3339 time"));
    if (!(*at > now)) return fail("until is in the past");
    return std::optional<Timestamp>(*at);
  }
  if (*until) return fail("pass minutes or until, not both");
  if (**minutes == 0) return fail("minutes must be at least 1");
  if (**minutes > kSpanLimitSeconds / 60) return fail("minutes is too large");
  const auto span = static_cast<std::int64_t>(**minutes * 60);
  if (now.seconds() > kLatestSecond - span) return fail("minutes is too large");
  return std::optional<Timestamp>(Timestamp(now.seconds() + span, now.nanos()));
}

Result<std::string> check_absolute_dir(std::string_view text) {
  if ((text.size() >= 2 && text[1] == ':') || (!text.empty() && (text[0] == '/' || text[0] == '\\')))
    return std::string(text);
  return fail("working_dir must be an absolute path");
}

Result<std::optional<TaskExecutor>> read_task_executor(const json::Value& args) {
  auto command = optional_str_arg(args, "command");
  if (!command) return std::unexpected(std::move(command.error()));
  auto prompt = optional_str_arg(args, "prompt");
  if (!prompt) return std::unexpected(std::move(prompt.error()));
  if (*prompt) {
    if (*command) return fail("pass command or prompt, not both");
    auto agent = optional_str_arg(args, "agent");
    if (!agent) return std::unexpected(std::move(agent.error()));
    AgentTaskSpec spec{.prompt = **prompt};
    if (!*agent || **agent == "claude") spec.provider = AgentProvider::Claude;
    else if (**agent == "codex") spec.provider = AgentProvider::Codex;
    else if (**agent == "opencode") spec.provider = AgentProvider::OpenCode;
    else return fail("agent must be claude, codex or opencode");
    auto model = optional_str_arg(args, "model");
    if (!model) return std::unexpected(std::move(model.error()));
    auto effort = optional_str_arg(args, "effort");
    if (!effort) return std::unexpected(std::move(effort.error()));
    spec.model = std::move(*model);
    spec.effort = std::move(*effort);
    if (const json::Value* c = arg_member(args, "continue_agent"); c && !c->is_null()) {
      if (!c->is_bool()) return fail("continue_agent must be true or false");
      spec.continue_agent = c->as_bool();
    }
    return std::optional<TaskExecutor>(TaskExecutor{std::move(spec)});
  }
  for (std::string_view key : {"agent", "model", "effort", "continue_agent"})
    if (given(args, key)) return failf("{} needs prompt", key);
  if (!*command) return std::optional<TaskExecutor>();
  return std::optional<TaskExecutor>(TaskExecutor{TaskExecutor::Shell{.command_line = **command}});
}

Result<TaskSchedule> parse_schedule_text(std::string_view text) {
  if (text == "once") return TaskSchedule{TaskSchedule::OneShot{}};
  if (text.starts_with("cron:")) {
    std::string expression(text.substr(5));
    for (auto& c : expression)
      if (c == '_') c = ' ';
    return TaskSchedule{TaskSchedule::Cron{.expression = std::move(expression)}};
  }
  if (text.starts_with("interval:")) {
    std::string_view digits = text.substr(9);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t seconds = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || seconds == 0)
      return fail("interval value must be a positive integer of seconds");
    return TaskSchedule{TaskSchedule::Interval{.seconds = seconds}};
  }
  return failf("invalid schedule '{}': use 'once', 'cron:<expr>' (underscores as spaces), or 'interval:<secs>'", text);
}

client_message::UpdateTask blank_task_update(const wendro::Task& task) {
  client_message::UpdateTask out{.task_id = task.id};
  if (task.node_id) out.node_id = task.node_id->to_string();
  return out;
}

Result<client_message::UpdateTask> build_task_update(const wendro::Task& task, const json::Value& args) {
  client_message::UpdateTask out = blank_task_update(task);
  auto name = optional_str_arg(args, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  out.name = std::move(*name);
  auto executor = read_task_executor(args);
  if (!executor) return std::unexpected(std::move(executor.error()));
  out.executor = std::move(*executor);
  auto dir = optional_str_arg(args, "working_dir");
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (*dir) {
    auto checked = check_absolute_dir(**dir);
    if (!checked) return std::unexpected(std::move(checked.error()));
    out.working_dir = std::move(*checked);
  }
  auto schedule = optional_str_arg(args, "schedule");
  if (!schedule) return std::unexpected(std::move(schedule.error()));
  if (*schedule) {
    auto parsed = parse_schedule_text(**schedule);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    out.schedule = std::move(*parsed);
  }
  auto timeout = optional_integer_arg(args, "timeout_seconds");
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  if (*timeout) {
    out.timeout_seconds = **timeout == 0 ? rec::Patch<std::uint64_t>::clear() : rec::Patch<std::uint64_t>::of(**timeout);
    return out;
  }
  if (!out.name && !out.executor && !out.working_dir && !out.schedule)
    return fail("nothing to change: pass command, prompt, working_dir, schedule, name or timeout_seconds");
  return out;
}

std::string clip_run_output(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  if (count <= max_chars) return std::string(text);
  // Walk back `max_chars` characters from the end, landing on a character's first byte.
  std::size_t at = text.size(), kept = 0;
  while (at > 0 && kept < max_chars) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++kept;
  }
  return "[clipped] ..." + std::string(text.substr(at));
}

}  // namespace wendro::client::mcp
