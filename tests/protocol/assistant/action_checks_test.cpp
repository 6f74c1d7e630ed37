// The checks of the assistant's proposed actions, as a table of actions and their answers.

#include "protocol/assistant/action_checks.hpp"

#include <gtest/gtest.h>

namespace wendro {
namespace {

using A = AssistantAction;
// One id serves as task, project, node and report id alike. The limit on report ids counts
// entries, so 201 copies of this id are refused just as 201 different ones would be.
const Uuid kId = Uuid::parse("00000000-0000-4000-8000-000000000001").value();

TaskExecutor shell(std::string command) { return TaskExecutor{TaskExecutor::Shell{std::move(command)}}; }
// Only the prompt is set and the rest of the spec keeps its defaults, so a refusal in these cases
// points at the prompt.
TaskExecutor agent(std::string prompt) {
  AgentTaskSpec spec;
  spec.prompt = std::move(prompt);
  return TaskExecutor{spec};
}
TaskSchedule interval(std::uint64_t s) { return TaskSchedule{TaskSchedule::Interval{s}}; }

// This task passes all checks, as the case "a task" shows. Each variant below changes a single
// field of it, so the answer can only be about that field.
A::CreateTask task() { return A::CreateTask{.name = "backup", .executor = shell("tar c ."), .working_dir = "/w", .schedule = interval(60)}; }

// In the update actions an optional field left out means no change, and an action that leaves all
// of them out is refused as changing nothing. An empty string is a change, though: it is accepted
// for the run-as user and the default shell. Removing a tag is enough to count as a change to
// reports.
TEST(AssistantActionChecks, EachKindAndItsLimits) {
  // A fixed clock makes the pause cases repeatable. The refused pause ends exactly at this moment,
  // so an end time has to be strictly later than now.
  const Timestamp now(1'800'000'000, 0);
  // The factory's own rules are reached through this callback, which returns an error text or
  // nothing. Its text becomes the answer word for word. The oversized rules contain no "bad", so
  // their refusal comes from the size limit alone.
  AssistantActionChecks checks{.now = now, .factory_rules = [](std::string_view toml) -> std::optional<std::string> {
                                 if (toml.find("bad") != std::string_view::npos) return "factory.toml: unknown key `bad`";
                                 return std::nullopt;
                               }};
  // Similar fields can follow different rules, so a change to a shared check may break only some
  // cases. An empty prompt is refused for a new task but accepted when updating one. A working
  // folder of one space is accepted for a session but refused for an agent. Feedback needs a body,
  // while an agent can start with nothing set.
  struct Case {
    const char* what;
    A action;
    std::string summary;
    // No value means the action is accepted. Otherwise this is the exact text of the refusal.
    std::optional<std::string> answer;
  };
  // The change is applied to a fresh copy of the valid task, so no case affects another.
  auto with = [](auto change) {
    auto t = task();
    change(t);
    return A{t};
  };
  // Limits are inclusive, and several cases sit right at the edge: a summary of 300 characters
  // passes and 301 fails. Rules of 65536 bytes are exactly 64 times 1024 and pass, while one more
  // is refused. The long route is a slash plus 200 letters, so 201 in all. A route needs one
  // leading slash, since two would name another host in a URL, and a scheme is refused even in the
  // query. The factory user name passes with capitals and surrounding spaces.
  const std::vector<Case> cases = {
      {"summary of 300", A{A::OpenView{"/"}}, std::string(300, 's'), std::nullopt},
      {"summary of 301", A{A::OpenView{"/"}}, std::string(301, 's'), "summary cannot exceed 300 characters"},
      {"blank summary", A{A::OpenView{"/"}}, "   ", "summary cannot be empty"},
      {"route without slash", A{A::OpenView{"reports"}}, "s", "route must be an app path such as /reports"},
      {"route with two slashes", A{A::OpenView{"//evil"}}, "s", "route must be an app path such as /reports"},
      {"route with a scheme", A{A::OpenView{"/x?u=https://e"}}, "s", "route must be an app path such as /reports"},
      {"route of 201", A{A::OpenView{"/" + std::string(200, 'r')}}, "s", "route cannot exceed 200 characters"},
      {"a task", A{task()}, "s", std::nullopt},
      {"a task's name of 121", with([](auto& t) { t.name = std::string(121, 'n'); }), "s", "name cannot exceed 120 characters"},
      {"a task's empty prompt", with([](auto& t) { t.executor = agent(""); }), "s", "prompt cannot be empty"},
      {"a task's run-as user", with([](auto& t) { t.run_as_user = "-x"; }), "s", "run-as user '-x' cannot start with '-'"},
      {"a task's interval of 0", with([](auto& t) { t.schedule = interval(0); }), "s", "interval seconds must be greater than 0"},
      {"no report ids", A{A::UpdateReports{.read = true}}, "s", "report_ids must list 1 to 200 reports"},
      {"201 report ids", A{A::UpdateReports{.report_ids = std::vector<Uuid>(201, kId)}}, "s", "report_ids must list 1 to 200 reports"},
      {"reports changed by nothing", A{A::UpdateReports{.report_ids = {kId}}}, "s", "update_reports changes nothing"},
      {"reports losing a tag", A{A::UpdateReports{.report_ids = {kId}, .remove_tags = {"ci"}}}, "s", std::nullopt},
      {"a blank tag", A{A::UpdateReports{.report_ids = {kId}, .add_tags = {" "}}}, "s", "tag cannot be empty"},
      {"node defaults of nothing", A{A::SetNodeDefaults{.node_id = kId}}, "s", "set_node_defaults changes nothing"},
      {"an empty shell", A{A::SetNodeDefaults{.node_id = kId, .default_pty_shell = ""}}, "s", std::nullopt},
      {"a long user", A{A::SetNodeDefaults{.node_id = kId, .default_session_user = std::string(257, 'u')}}, "s",
       "node defaults cannot exceed 256 characters"},
      {"a task changed by nothing", A{A::UpdateTask{.task_id = kId}}, "s", "update_task changes nothing"},
      {"a task's run-as user cleared", A{A::UpdateTask{.task_id = kId, .run_as_user = ""}}, "s", std::nullopt},
      {"an updated empty prompt", A{A::UpdateTask{.task_id = kId, .executor = agent("")}}, "s", std::nullopt},
      {"a pause that ended", A{A::UpdateTask{.task_id = kId, .pause = TaskPauseChange{TaskPauseChange::Pause{now}}}}, "s",
       "pause end time must be in the future"},
      {"a pause without an end", A{A::UpdateTask{.task_id = kId, .pause = TaskPauseChange{TaskPauseChange::Pause{}}}}, "s",
       std::nullopt},
      {"a time-out of 0", A{A::UpdateTask{.task_id = kId, .timeout_seconds = 0}}, "s", "timeout_seconds must be at least 1"},
      {"a factory project changed by nothing", A{A::UpdateFactoryProject{.project_id = kId}}, "s",
       "update_factory_project changes nothing"},
      {"wip 16, weight 100", A{A::UpdateFactoryProject{.project_id = kId, .wip_limit = 16, .weight = 100}}, "s", std::nullopt},
      {"wip 17", A{A::UpdateFactoryProject{.project_id = kId, .wip_limit = 17}}, "s", "wip_limit must be 1-16"},
      {"weight 0", A{A::UpdateFactoryProject{.project_id = kId, .weight = 0}}, "s", "weight must be 1-100"},
      {"not a factory user", A{A::UpdateFactoryProject{.project_id = kId, .run_as_user = "bob"}}, "s",
       "run_as_user must be a factory user ('wendro-factory' or 'wendro-factory-<name>')"},
      {"a factory user", A{A::UpdateFactoryProject{.project_id = kId, .run_as_user = "wendro-factory-ci"}}, "s", std::nullopt},
      {"rules of 64 KiB", A{A::UpdateFactoryProject{.project_id = kId, .factory_toml = std::string(65536, '#')}}, "s",
       std::nullopt},
      {"rules over 64 KiB", A{A::UpdateFactoryProject{.project_id = kId, .factory_toml = std::string(65537, '#')}}, "s",
       "factory_toml cannot exceed 64 KiB"},
      {"rules the factory refuses", A{A::UpdateFactoryProject{.project_id = kId, .factory_toml = "bad = 1"}}, "s",
       "factory.toml: unknown key `bad`"},
      {"blank rules", A{A::UpdateFactoryProject{.project_id = kId, .factory_toml = "  \n"}}, "s", std::nullopt},
      {"a factory user name", A{A::CreateFactoryUser{.node_id = kId, .name = " Builder-2 "}}, "s", std::nullopt},
      {"a bad factory user name", A{A::CreateFactoryUser{.node_id = kId, .name = "-x"}}, "s",
       "a factory user name is 1 to 16 letters, digits or dashes, neither starting nor ending with a dash (for example "
       "builder-2)"},
      {"run a task", A{A::RunTask{kId}}, "s", std::nullopt},
      {"a session in a project", A{A::StartSession{.project_id = kId}}, "s", std::nullopt},
      {"a session nowhere", A{A::StartSession{}}, "s", "start_session needs a project_id or a working_dir"},
      {"a session in spaces", A{A::StartSession{.working_dir = " "}}, "s", std::nullopt},
      {"a session's long name", A{A::StartSession{.working_dir = "/w", .name = std::string(121, 'n')}}, "s",
       "start_session working_dir or name is too long"},
      {"an agent with nothing", A{A::StartAgent{}}, "s", std::nullopt},
      {"an agent in a blank folder", A{A::StartAgent{.working_dir = " "}}, "s",
       "start_agent working_dir must be 1 to 1024 characters"},
      {"an agent's long prompt", A{A::StartAgent{.prompt = std::string(20001, 'p')}}, "s", "prompt cannot exceed 20000 characters"},
      {"feedback", A{A::SubmitFeedback{.kind = FeedbackKind::Bug, .title = "t", .body = "b"}}, "s", std::nullopt},
      {"feedback without a body", A{A::SubmitFeedback{.kind = FeedbackKind::Idea, .title = "t", .body = ""}}, "s",
       "body cannot be empty"},
  };
  // Whole answers are compared, so rewording a message in the checks means changing its case here
  // too. The label identifies the failing row.
  for (const auto& c : cases) EXPECT_EQ(validate_assistant_action(c.action, c.summary, checks), c.answer) << c.what;
}

TEST(AssistantActionChecks, LengthsCountCharactersNotBytes) {
  // Each letter added here takes two bytes, so the text has 120 characters but 240 bytes. A limit
  // that counted bytes would refuse it.
  std::string umlauts;
  for (int i = 0; i < 120; ++i) umlauts += "\xc3\xa4";
  // No value means that the text is within the limit, so false is the accepted result.
  EXPECT_FALSE(check_text_limit(umlauts, "name", 120));
  // One more letter makes 121 characters. The second argument is the field name that the message
  // begins with.
  EXPECT_EQ(check_text_limit(umlauts + "a", "name", 120), "name cannot exceed 120 characters");
}

}  // namespace
}  // namespace wendro
