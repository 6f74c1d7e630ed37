/*
 * Parses the values of task options into schedules, durations, executors and account changes, and
 * formats tasks as a table or a detailed listing. The functions keep no state and read no clock:
 * `now` is passed in, and pause_in_force compares a pause with it for both views. The parsers hand
 * back a value or an error to the code that builds requests, keeping absent, blank and given text
 * apart where the difference matters. The formatters read tasks as the daemon returned them.
 */
#include "client/commands/tasks/text.hpp"

#include <charconv>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/cli/output_forms.hpp"
#include "protocol/task/task_rules.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// None when the number does not fit 64 bits, as with 18446744073709551616, or when something is
// left over after it. Callers run all_digits first.
std::optional<std::uint64_t> to_u64(std::string_view digits) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

bool blank(const std::optional<std::string>& s) { return !s || text::trim_space(*s).empty(); }

std::string schedule_text(const TaskSchedule& s) {
  if (const auto* cron = std::get_if<TaskSchedule::Cron>(&s.v)) return "cron:" + cron->expression;
  if (const auto* every = std::get_if<TaskSchedule::Interval>(&s.v)) return fmt::format("every {}s", every->seconds);
  return "once";
}

// A pause without an end stays in force; one whose end equals `now` is already over.
bool pause_in_force(const wendro::Task& t, const Timestamp& now) { return t.pause && (!t.pause->until || *t.pause->until > now); }

std::string run_as_source_name(RunAsSource s) {
  switch (s) {
    case RunAsSource::Task: return "task";
    case RunAsSource::Project: return "project";
    case RunAsSource::NodeDefault: return "node default";
    case RunAsSource::Daemon: return "no Run as set";
  }
  return "";
}

}  // namespace

Result<TaskSchedule> parse_task_schedule(std::string_view text) {
  if (text == "once") return TaskSchedule{TaskSchedule::OneShot{}};
  if (text.starts_with("cron:")) {
    // Underscores stand for spaces, so cron:0_9_*_*_1 becomes "0 9 * * 1". The expression's own
    // syntax is not checked here.
    std::string expression(text.substr(5));
    for (char& c : expression)
      if (c == '_') c = ' ';
    return TaskSchedule{TaskSchedule::Cron{std::move(expression)}};
  }
  if (text.starts_with("interval:")) {
    auto digits = text.substr(9);
    // One plus sign is allowed, so interval:+90 gives 90; a second one, or a minus, fails
    // all_digits.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    auto n = all_digits(digits) ? to_u64(digits) : std::nullopt;
    if (!n || *n == 0) return fail("interval value must be a positive integer of seconds");
    return TaskSchedule{TaskSchedule::Interval{*n}};
  }
  return failf("invalid schedule '{}': use 'once', 'cron:<expr>' (underscores as spaces), or 'interval:<secs>'", text);
}

Result<std::int64_t> parse_task_duration(std::string_view text) {
  auto refuse = [&] { return failf("invalid duration '{}': use a number with s, m, h, d or w, e.g. 2h", text); };
  // Leaves at least one character before the unit, and keeps back() from being called on empty
  // text.
  if (text.size() < 2) return refuse();
  std::int64_t unit = 0;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    case 'w': unit = 604800; break;
    default: return refuse();
  }
  auto number = text.substr(0, text.size() - 1);
  bool negative = false;
  if (number.starts_with('+') || number.starts_with('-')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  auto n = all_digits(number) ? to_u64(number) : std::nullopt;
  // The largest whole number of seconds a signed 64-bit count of milliseconds holds.
  constexpr std::uint64_t kMaxSeconds = 9223372036854775ull;
  // Dividing the limit avoids overflowing the product: for weeks the largest count is
  // 9223372036854775 / 604800 = 15250284452, rounded down. "2h" passes with 2 and returns 2 * 3600
  // = 7200.
  if (!n || negative || *n == 0 || *n > kMaxSeconds / static_cast<std::uint64_t>(unit)) return refuse();
  return static_cast<std::int64_t>(*n) * unit;
}

// Three outcomes: an error for agent options without a prompt, an empty optional when no agent was
// asked for, and otherwise a spec. Callers must test the result first and then the optional.
Result<std::optional<AgentTaskSpec>> agent_task_spec_from_args(const AgentTaskArgs& args) {
  if (!args.prompt) {
    if (args.agent || args.model || args.effort || args.continue_agent)
      return fail("--agent, --model, --effort and --continue-agent need --prompt");
    return std::optional<AgentTaskSpec>{};
  }
  AgentTaskSpec spec;
  spec.prompt = *args.prompt;
  spec.provider = AgentProvider::Claude;
  if (args.agent == "codex") spec.provider = AgentProvider::Codex;
  if (args.agent == "opencode") spec.provider = AgentProvider::OpenCode;
  // Blank text stays unset, so that the detailed listing says "default model" and not an empty
  // name.
  if (!blank(args.model)) spec.model = args.model;
  if (!blank(args.effort)) spec.effort = args.effort;
  spec.continue_agent = args.continue_agent;
  return std::optional<AgentTaskSpec>(std::move(spec));
}

// A prompt decides for an agent even when --cmd is given as well; the command is used when there
// is no prompt, and giving neither is an error.
Result<TaskExecutor> task_executor_from_options(const std::optional<std::string>& cmd, const AgentTaskArgs& args) {
  auto spec = agent_task_spec_from_args(args);
  if (!spec) return std::unexpected(std::move(spec.error()));
  if (*spec) return TaskExecutor{std::move(**spec)};
  if (!cmd) return fail("give --cmd or --prompt");
  return TaskExecutor{TaskExecutor::Shell{*cmd}};
}

// Keeps "not given" apart from "given but blank", since update_request leaves the account alone
// for the first and clears it for the second.
AccountChange parse_clearable_account(const std::optional<std::string>& user) {
  if (!user) return {};
  if (blank(user)) return {AccountChange::Kind::clear, {}};
  return {AccountChange::Kind::set, *user};
}

std::string format_utc_time(const Timestamp& t) {
  const std::time_t secs = static_cast<std::time_t>(t.seconds());
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  // The text takes 23 characters for a four-digit year, and an 11-character year would bring it to
  // 30, still within the buffer.
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

std::string provider_display_name(AgentProvider provider) {
  switch (provider) {
    case AgentProvider::Claude: return "claude";
    case AgentProvider::Codex: return "codex";
    case AgentProvider::OpenCode: return "opencode";
    case AgentProvider::OpenRouter: return "agent";
  }
  return "agent";
}

std::string task_status_name(TaskStatus status) {
  switch (status) {
    case TaskStatus::Pending: return "pending";
    case TaskStatus::Running: return "running";
    case TaskStatus::Completed: return "completed";
    case TaskStatus::Failed: return "failed";
    case TaskStatus::Cancelled: return "cancelled";
  }
  return "";
}

std::string task_table_text(const std::vector<wendro::Task>& tasks, const std::optional<Uuid>& node, const Timestamp& now) {
  std::vector<Row> rows;
  for (const auto& t : tasks) {
    // The optionals are compared directly, so with a filter a task that has no node is left out as
    // well.
    if (node && t.node_id != node) continue;
    std::string run_as = "-";
    if (t.resolved_run_as && t.resolved_run_as->user) run_as = truncate_with_ellipsis(*t.resolved_run_as->user, 16);
    std::string command;
    if (const auto* shell = std::get_if<TaskExecutor::Shell>(&t.executor.v))
      command = shell->command_line;
    else {
      // std::get throws for another alternative, so a new kind of executor needs a branch here and
      // in task_detail_text.
      const auto& agent = std::get<AgentTaskSpec>(t.executor.v);
      command = fmt::format("[{}] {}", provider_display_name(agent.provider), agent.prompt);
    }
    // Node and project are cut to their first 12 characters, the width of their columns.
    rows.push_back({t.id.to_string(), pause_in_force(t, now) ? "paused" : task_status_name(t.status),
                    schedule_text(t.schedule), t.node_id ? t.node_id->to_string().substr(0, 12) : "-",
                    t.project_id ? t.project_id->to_string().substr(0, 12) : "-", run_as,
                    truncate_with_ellipsis(command, 30)});
  }
  if (rows.empty()) return node ? fmt::format("No tasks on node {}.\n", node->to_string()) : "No tasks.\n";
  return table_text({{"ID", 38}, {"STATUS", 10}, {"SCHEDULE", 20}, {"NODE", 12}, {"PROJECT", 12}, {"RUN AS", 16},
                     {"COMMAND"}},
                    rows);
}

namespace {

// When a task runs next. A pause in force holds the stored time back: without an end the task
// runs only once resumed; with one, the scheduler plans a time the pause has passed anew from
// the pause's end, as it does when it ends the pause.
std::optional<std::string> next_run_text(const wendro::Task& t, const Timestamp& now) {
  if (!pause_in_force(t, now)) {
    if (!t.next_run_at) return std::nullopt;
    return format_utc_time(*t.next_run_at);
  }
  if (t.status != TaskStatus::Pending || !t.next_run_at) return std::nullopt;
  if (!t.pause->until) return std::string("when resumed");
  const Timestamp until = *t.pause->until;
  // With a pause until 12:00, a stored 14:00 is shown as it is, while 09:00, or 12:00 itself, is
  // planned anew from 12:00.
  if (*t.next_run_at > until) return format_utc_time(*t.next_run_at);
  auto planned = next_run_after(t.schedule, until, until);
  if (!planned) return std::nullopt;
  return format_utc_time(*planned);
}

}  // namespace

std::string task_detail_text(const wendro::Task& t, const Timestamp& now) {
  std::string out = fmt::format("ID:       {}\n", t.id.to_string());
  if (t.name) out += fmt::format("Name:     {}\n", *t.name);
  // Only a pending task is shown as paused here; a running or finished one keeps its status, and
  // the Paused line below still tells of the pause.
  const bool held = t.status == TaskStatus::Pending && pause_in_force(t, now);
  out += fmt::format("Status:   {}\n", held ? "paused" : task_status_name(t.status));
  if (t.pause)
    out += t.pause->until ? fmt::format("Paused:   until {}\n", format_utc_time(*t.pause->until))
                          : std::string("Paused:   until resumed\n");
  if (t.node_id) out += fmt::format("Node:     {}\n", t.node_id->to_string());
  if (!t.failover_nodes.empty()) {
    std::vector<std::string> ids;
    for (const auto& n : t.failover_nodes) ids.push_back(n.to_string());
    out += fmt::format("Failover: {}\n", fmt::join(ids, ", "));
  }
  out += fmt::format("Dir:      {}\n", t.working_dir);
  // Nothing resolved prints "-", a result without a user prints "daemon account", and a user
  // prints its name; the last two add where the setting came from.
  if (!t.resolved_run_as)
    out += "Runs as:  -\n";
  else
    out += fmt::format("Runs as:  {} ({})\n", t.resolved_run_as->user.value_or("daemon account"),
                       run_as_source_name(t.resolved_run_as->source));
  if (const auto* shell = std::get_if<TaskExecutor::Shell>(&t.executor.v)) {
    out += fmt::format("Command:  {}\n", shell->command_line);
  } else {
    const auto& agent = std::get<AgentTaskSpec>(t.executor.v);
    out += fmt::format("Agent:    {} ({})\n", provider_display_name(agent.provider), agent.model.value_or("default model"));
    if (agent.effort) out += fmt::format("Effort:   {}\n", *agent.effort);
    if (agent.continue_agent) out += "Chat:     continues the previous run's chat\n";
    out += fmt::format("Prompt:   {}\n", truncate_with_ellipsis(agent.prompt, 200));
  }
  out += fmt::format("Schedule: {}\n", schedule_text(t.schedule));
  if (t.project_id) out += fmt::format("Project:  {}\n", t.project_id->to_string());
  if (t.session_id) out += fmt::format("Session:  {}\n", t.session_id->to_string());
  if (t.last_exit_code) out += fmt::format("Exit:     {}\n", *t.last_exit_code);
  out += fmt::format("Created:  {}\n", format_utc_time(t.created_at));
  if (t.last_run_at) out += fmt::format("Last run: {}\n", format_utc_time(*t.last_run_at));
  // The line is left out when next_run_text has no time to give, as when the schedule yields no
  // run after the pause.
  if (auto next = next_run_text(t, now)) out += fmt::format("Next run: {}\n", *next);
  return out;
}

}  // namespace wendro::client
