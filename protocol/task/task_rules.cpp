/*
 * Decides when a task runs next, under which account, with which environment and command, and how
 * much output is kept. Nearly everything here is a function of its arguments, with the current
 * time passed in; the exceptions are the one-argument check_run_as_user, which reads this
 * machine's accounts and host name, and the in-flight guard, which changes a shared key set under
 * its mutex. The check functions must run before their values are used: apply_pause_change, for
 * one, stores a pause end without testing it.
 */
#include "protocol/task/task_rules.hpp"

#include <limits>

#include <fmt/format.h>

#include "util/cron/cron_expression.hpp"
#include "util/host/node_host.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/utf8.hpp"

namespace wendro {

namespace {

// The result is a view into `s`, so it must not outlive that text.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// A trimmed value, none when blank.
std::optional<std::string> non_blank(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string_view t = trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Only A to Z are folded; bytes of non-ASCII letters must match exactly.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Result<void> parse_schedule(const TaskSchedule& schedule) {
  if (const auto* cron = std::get_if<TaskSchedule::Cron>(&schedule.v)) {
    if (!CronExpression::parse(cron->expression)) return failf("invalid cron expression '{}': {}", cron->expression, kCronHint);
  } else if (const auto* interval = std::get_if<TaskSchedule::Interval>(&schedule.v)) {
    // With zero seconds next_run_after would return `from` itself and the schedule would not
    // advance.
    if (interval->seconds == 0) return fail("interval seconds must be greater than 0");
  }
  return {};
}

std::optional<Timestamp> next_run_after(const TaskSchedule& schedule, Timestamp from, Timestamp now) {
  if (const auto* cron = std::get_if<TaskSchedule::Cron>(&schedule.v)) {
    auto e = CronExpression::parse(cron->expression);
    if (!e) return std::nullopt;
    // Counts from `now` and ignores `from`, so times already missed are skipped.
    return e->next_after(now);
  }
  if (const auto* interval = std::get_if<TaskSchedule::Interval>(&schedule.v)) {
    // The last second of year 9999, the end of the range of times.
    constexpr std::int64_t kLastSecond = 253402300799;
    // The first test keeps the subtraction from going negative, which the unsigned cast would turn
    // into a huge allowance. With `from` 10 seconds before the end, an interval of 10 still fits
    // and 11 gives none.
    if (from.seconds() > kLastSecond || interval->seconds > static_cast<std::uint64_t>(kLastSecond - from.seconds()))
      return std::nullopt;
    return Timestamp(from.seconds() + static_cast<std::int64_t>(interval->seconds), from.nanos());
  }
  return from;
}

Result<std::optional<std::string>> validate_run_as_user(const std::optional<std::string>& user) {
  auto trimmed = non_blank(user);
  if (!trimmed) return std::optional<std::string>();
  const std::string& u = *trimmed;
  if (u.front() == '-') return failf("run-as user '{}' cannot start with '-'", u);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < u.size(); ++chars) {
    auto c = static_cast<unsigned char>(u[i]);
    // C0 controls and DEL are single bytes; C1 controls (U+0080..U+009F) are C2 80..C2 9F.
    if (c < 32 || c == 127 || (c == 0xC2 && i + 1 < u.size() && static_cast<unsigned char>(u[i + 1]) <= 0x9F))
      return fail("run-as user cannot contain control characters");
    // Steps by whole characters, so `chars` counts "é" as one although it takes two bytes.
    i += text::next_utf8_unit(std::string_view(u).substr(i)).size;
  }
  if (chars > kRunAsUserMaxChars) return failf("run-as user cannot exceed {} characters", kRunAsUserMaxChars);
  return trimmed;
}

Result<void> check_run_as_user(std::string_view user, const std::vector<std::string>& accounts,
                               const std::optional<std::string>& host_name) {
  // An empty name fails even if the list holds an empty entry.
  if (!user.empty())
    for (const std::string& a : accounts)
      if (ascii_equal_ignoring_case(a, user)) return {};
  return failf("run-as user '{}' does not exist on {}. Pick an account that exists on the task's node.", user,
               host_name && !host_name->empty() ? *host_name : std::string("this node"));
}

Result<void> check_run_as_user(std::string_view user) {
  return check_run_as_user(user, platform::account_names(), host::read_node_host().hostname);
}

// An end equal to `now` is refused; a resume or a pause without an end passes.
Result<void> check_pause_until(const TaskPauseChange& change, Timestamp now) {
  if (const auto* pause = std::get_if<TaskPauseChange::Pause>(&change.v))
    if (pause->until && !(*pause->until > now)) return fail("pause end time must be in the future");
  return {};
}

void apply_pause_change(Task& task, const TaskPauseChange& change, Timestamp now) {
  if (const auto* pause = std::get_if<TaskPauseChange::Pause>(&change.v)) {
    task.pause = TaskPause{.paused_at = now, .until = pause->until};
    return;
  }
  task.pause.reset();
  // Passing `now` as `from` restarts an interval at the resume: 60 seconds, due at 100 and resumed
  // at 250, next runs at 310, not 160. An overdue one-shot becomes due at once.
  if (task.status == TaskStatus::Pending && task.next_run_at && !(*task.next_run_at > now))
    task.next_run_at = next_run_after(task.schedule, now, now);
}

ResolvedRunAs resolve_named_value(const std::optional<std::string>& task_user, const Project* project,
                                  const std::optional<std::string>& node_key,
                                  const std::optional<std::string>& node_default) {
  if (auto own = non_blank(task_user)) return {std::move(own), RunAsSource::Task};
  if (project) {
    auto entry = [&](const std::string& key) -> std::optional<std::string> {
      auto it = project->run_as_users.find(key);
      return it == project->run_as_users.end() ? std::nullopt : non_blank(it->second);
    };
    // A blank entry counts as missing: if this node's entry is " " and "*" holds "bob", the result
    // is "bob" from Project.
    std::optional<std::string> found = node_key ? entry(*node_key) : std::nullopt;
    if (!found) found = entry("*");
    if (found) return {std::move(found), RunAsSource::Project};
  }
  if (auto fallback = non_blank(node_default)) return {std::move(fallback), RunAsSource::NodeDefault};
  return {std::nullopt, RunAsSource::Daemon};
}

std::map<std::string, std::string> task_run_env(const Task& task, const Uuid& run_id) {
  std::map<std::string, std::string> env = task.env;
  // Set after the copy, so the ids win over task variables of the same name.
  env["WENDRO_TASK_ID"] = task.id.to_string();
  env["WENDRO_TASK_RUN_ID"] = run_id.to_string();
  if (task.project_id) env["WENDRO_PROJECT_ID"] = task.project_id->to_string();
  return env;
}

ShellCommand shell_command_for(std::string_view command_line) {
  // The command line stays one argument, leaving quotes, pipes and expansions to the shell.
  return ShellCommand{"/bin/sh", {"-c", std::string(command_line)}};
}

std::string tail_output(std::string_view text) {
  if (text.size() <= kTaskOutputLimit) return std::string(text);
  // The cut may land inside a character, so the loop skips continuation bytes (10xxxxxx). Valid
  // UTF-8 loses at most three more bytes.
  std::size_t start = text.size() - kTaskOutputLimit;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return std::string(text.substr(start));
}

std::optional<InFlightGuard> InFlightGuard::claim(std::shared_ptr<InFlightRuns> runs, std::string key) {
  {
    std::lock_guard lock(runs->mutex);
    // Testing and adding the key is one insert under the lock, so of two simultaneous claims just
    // one succeeds.
    if (!runs->keys.insert(key).second) return std::nullopt;
  }
  return InFlightGuard(std::move(runs), std::move(key));
}

InFlightGuard::~InFlightGuard() {
  // Moving empties the source's shared_ptr, so only the last holder erases the key. claim relies
  // on this when its temporary is moved into the optional.
  if (!runs_) return;  // moved from
  std::lock_guard lock(runs_->mutex);
  runs_->keys.erase(key_);
}

}  // namespace wendro
