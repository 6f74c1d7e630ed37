/*
 * Decides whether an action proposed by the assistant is acceptable, returning the first problem
 * found as text, or none. validate_assistant_action checks the summary, then hands the action to
 * the check for its type; these share check_text_limit for text lengths and turn errors from the
 * task and factory rules into the same optional text. The checks only read: nothing is trimmed or
 * corrected, so an accepted action keeps its values as given. The current time and the factory
 * rules come in through AssistantActionChecks.
 */
#include "protocol/assistant/action_checks.hpp"

#include <fmt/format.h>

#include "protocol/factory/factory_names.hpp"
#include "protocol/task/task_rules.hpp"
#include "util/text/unicode.hpp"

namespace wendro {

namespace {

using Check = std::optional<std::string>;

bool blank(std::string_view s) { return text::trim_unicode_space(s).empty(); }
// Limits built on this count code points, not bytes: "é" can take two bytes in UTF-8 and still be
// one character.
std::size_t chars(std::string_view s) { return text::count_code_points(s); }

Check error_of(const Result<void>& r) {
  if (r) return std::nullopt;
  return r.error().to_string();
}

Check run_as_rule(const std::optional<std::string>& user) {
  auto checked = validate_run_as_user(user);
  if (!checked) return checked.error().to_string();
  return std::nullopt;
}

// The shell command or the agent prompt of an executor; `prompt` false: the prompt is not checked.
Check executor_rule(const TaskExecutor& executor, bool prompt) {
  if (const auto* shell = std::get_if<TaskExecutor::Shell>(&executor.v))
    return check_text_limit(shell->command_line, "command_line", 8192);
  // std::get throws when the executor holds something other than an agent task here, so a new kind
  // of executor needs its own branch above.
  if (prompt) return check_text_limit(std::get<AgentTaskSpec>(executor.v).prompt, "prompt", 65536);
  return std::nullopt;
}

Check open_view(const AssistantAction::OpenView& a) {
  const std::string_view route = a.route;
  // "//host" starts with a slash too, but a browser reads it as another host. "://" is refused
  // anywhere, even in a query after a valid path.
  if (!route.starts_with("/") || route.starts_with("//") || route.find("://") != std::string_view::npos)
    return "route must be an app path such as /reports";
  return check_text_limit(route, "route", 200);
}

Check create_task(const AssistantAction::CreateTask& a) {
  if (auto e = check_text_limit(a.name, "name", 120)) return e;
  if (auto e = check_text_limit(a.working_dir, "working_dir", 1024)) return e;
  if (auto e = executor_rule(a.executor, true)) return e;
  if (auto e = run_as_rule(a.run_as_user)) return e;
  return error_of(parse_schedule(a.schedule));
}

Check update_reports(const AssistantAction::UpdateReports& a) {
  if (a.report_ids.empty() || a.report_ids.size() > 200) return "report_ids must list 1 to 200 reports";
  if (!a.read && !a.pinned && !a.archived && a.add_tags.empty() && a.remove_tags.empty())
    return "update_reports changes nothing";
  for (const auto* tags : {&a.add_tags, &a.remove_tags})
    for (const auto& tag : *tags)
      if (auto e = check_text_limit(tag, "tag", 64)) return e;
  return std::nullopt;
}

Check set_node_defaults(const AssistantAction::SetNodeDefaults& a) {
  if (!a.default_session_user && !a.default_pty_shell) return "set_node_defaults changes nothing";
  // `*value` is the optional field and `**value` its text. An empty text passes, as just the upper
  // bound is tested.
  for (const auto* value : {&a.default_session_user, &a.default_pty_shell})
    if (*value && chars(**value) > 256) return "node defaults cannot exceed 256 characters";
  return std::nullopt;
}

Check update_task(const AssistantAction::UpdateTask& a, const AssistantActionChecks& checks) {
  // Tests which fields were sent, not their values: a timeout of 0 counts as a change here and is
  // refused further down.
  if (!a.name && !a.executor && !a.working_dir && !a.schedule && !a.timeout_seconds && !a.max_retries &&
      !a.retry_delay_seconds && !a.notify_on_success && !a.notify_on_failure && !a.pause && !a.run_as_user)
    return "update_task changes nothing";
  if (a.run_as_user)
    if (auto e = run_as_rule(a.run_as_user)) return e;
  // A pause without an end time, or another kind of change, has nothing to compare and passes. An
  // end equal to now is refused.
  if (a.pause)
    if (const auto* pause = std::get_if<TaskPauseChange::Pause>(&a.pause->v); pause && pause->until && *pause->until <= checks.now)
      return "pause end time must be in the future";
  if (a.name)
    if (auto e = check_text_limit(*a.name, "name", 120)) return e;
  if (a.working_dir)
    if (auto e = check_text_limit(*a.working_dir, "working_dir", 1024)) return e;
  if (a.executor)
    if (auto e = executor_rule(*a.executor, false)) return e;
  if (a.timeout_seconds && *a.timeout_seconds == 0) return "timeout_seconds must be at least 1";
  // Ends the function when a schedule was sent, so a check added below this line would be skipped
  // for such updates.
  if (a.schedule) return error_of(parse_schedule(*a.schedule));
  return std::nullopt;
}

Check update_factory_project(const AssistantAction::UpdateFactoryProject& a, const AssistantActionChecks& checks) {
  if (!a.factory_toml && !a.paused && !a.autonomy && !a.wip_limit && !a.weight && !a.run_as_user)
    return "update_factory_project changes nothing";
  // An empty name is let through; a name with text must be a factory user's.
  if (a.run_as_user && !a.run_as_user->empty() && !is_factory_user_name(*a.run_as_user))
    return "run_as_user must be a factory user ('wendro-factory' or 'wendro-factory-<name>')";
  // Blank text passes without the size limit or the rules.
  if (a.factory_toml && !blank(*a.factory_toml)) {
    // Measured in bytes, unlike the character limits elsewhere: 64 x 1024 = 65536 still passes,
    // 65537 does not.
    if (a.factory_toml->size() > 65536) return "factory_toml cannot exceed 64 KiB";
    // The rules may be unset; then the size limit alone applies. A message they return is passed
    // on as it is.
    if (checks.factory_rules)
      if (auto e = checks.factory_rules(*a.factory_toml)) return e;
  }
  if (a.wip_limit && (*a.wip_limit < 1 || *a.wip_limit > 16)) return "wip_limit must be 1-16";
  if (a.weight && (*a.weight < 1 || *a.weight > 100)) return "weight must be 1-100";
  return std::nullopt;
}

Check create_factory_user(const AssistantAction::CreateFactoryUser& a) {
  if (factory_user_name_for(a.name)) return std::nullopt;
  return "a factory user name is 1 to 16 letters, digits or dashes, neither starting nor ending with a dash "
         "(for example builder-2)";
}

Check start_session(const AssistantAction::StartSession& a) {
  // A project_id is enough by itself; without one, an empty working_dir counts as missing.
  if (!a.project_id && (!a.working_dir || a.working_dir->empty()))
    return "start_session needs a project_id or a working_dir";
  if ((a.working_dir && chars(*a.working_dir) > 1024) || (a.name && chars(*a.name) > 120))
    return "start_session working_dir or name is too long";
  return std::nullopt;
}

Check start_agent(const AssistantAction::StartAgent& a) {
  // The folder may be left out, but one that is sent must not be blank.
  if (a.working_dir && (blank(*a.working_dir) || chars(*a.working_dir) > 1024))
    return "start_agent working_dir must be 1 to 1024 characters";
  if (a.title)
    if (auto e = check_text_limit(*a.title, "title", 120)) return e;
  if (a.prompt)
    if (auto e = check_text_limit(*a.prompt, "prompt", 20000)) return e;
  return std::nullopt;
}

Check submit_feedback(const AssistantAction::SubmitFeedback& a) {
  if (auto e = check_text_limit(a.title, "title", 200)) return e;
  return check_text_limit(a.body, "body", 20000);
}

}  // namespace

std::optional<std::string> check_text_limit(std::string_view text, std::string_view field, std::size_t limit) {
  // White space alone counts as empty. Otherwise the whole text is counted, surrounding space
  // included, and the limit is inclusive: with a limit of 120, 120 characters pass and 121 fail.
  if (blank(text)) return fmt::format("{} cannot be empty", field);
  if (chars(text) > limit) return fmt::format("{} cannot exceed {} characters", field, limit);
  return std::nullopt;
}

std::optional<std::string> validate_assistant_action(const AssistantAction& action, std::string_view summary,
                                                     const AssistantActionChecks& checks) {
  if (auto e = check_text_limit(summary, "summary", 300)) return e;
  return std::visit(
      [&](const auto& a) -> Check {
        using A = std::decay_t<decltype(a)>;
        // Types without a branch reach the last else and are accepted, so an action added to the
        // variant compiles and goes unchecked until it gets a branch here.
        if constexpr (std::is_same_v<A, AssistantAction::OpenView>) return open_view(a);
        else if constexpr (std::is_same_v<A, AssistantAction::CreateTask>) return create_task(a);
        else if constexpr (std::is_same_v<A, AssistantAction::UpdateReports>) return update_reports(a);
        else if constexpr (std::is_same_v<A, AssistantAction::SetNodeDefaults>) return set_node_defaults(a);
        else if constexpr (std::is_same_v<A, AssistantAction::UpdateTask>) return update_task(a, checks);
        else if constexpr (std::is_same_v<A, AssistantAction::UpdateFactoryProject>) return update_factory_project(a, checks);
        else if constexpr (std::is_same_v<A, AssistantAction::CreateFactoryUser>) return create_factory_user(a);
        else if constexpr (std::is_same_v<A, AssistantAction::StartSession>) return start_session(a);
        else if constexpr (std::is_same_v<A, AssistantAction::StartAgent>) return start_agent(a);
        else if constexpr (std::is_same_v<A, AssistantAction::SubmitFeedback>) return submit_feedback(a);
        else return std::nullopt;  // run_task, delete_task: nothing to check
      },
      action.v);
}

}  // namespace wendro
