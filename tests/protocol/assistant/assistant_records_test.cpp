// The assistant's proposed actions, their outcomes and the view context a client sends: kinds
// read by name, alias or position, short array forms, which none values are written as null and
// which are left out.

#include "protocol/assistant/assistant_action.hpp"
#include "protocol/assistant/view_context.hpp"
#include "tests/protocol/record_refusals.hpp"
#include "util/json/writer.hpp"

namespace wendro::recordtest {
namespace {

TEST(AssistantRecords, EveryRecordWritesBackWhatItRead) {
  expect_round_trips(
      {
          {"AssistantAction", rewrite<AssistantAction>},
          {"AssistantActionOutcome", rewrite<AssistantActionOutcome>},
          {"ViewEntity", rewrite<ViewEntity>},
          {"AppContext", rewrite<AppContext>},
          {"ViewContext", rewrite<ViewContext>},
      },
      "protocol/assistant/round_trip.txt");
}

TEST(AssistantAction, KindsByNameAliasAndPosition) {
  expect_writes<AssistantAction>({
      {R"({"type":"run_task","task_id":"$1"})", R"({"type":"run_task","task_id":"$1"})"},
      {R"(["run_task","$1"])", R"({"type":"run_task","task_id":"$1"})"},
      {R"({"type":7,"task_id":"$1"})", R"({"type":"run_task","task_id":"$1"})"},
      {R"({"type":"start_chat"})",
       R"({"type":"start_agent","project_id":null,"node_id":null,"working_dir":null,"provider":null,"title":null,)"
       R"("prompt":null})"},
      {R"(["start_session"])", R"({"type":"start_session","project_id":null,"node_id":null,"working_dir":null,"name":null})"},
      {R"({"type":"open_view","route":"/r","summary":"s"})", R"({"type":"open_view","route":"/r"})"},
      {R"({"type":"start_agent","Title":"x","provider":null})",
       R"({"type":"start_agent","project_id":null,"node_id":null,"working_dir":null,"provider":null,"title":null,)"
       R"("prompt":null})"},
  });
  expect_reads<AssistantAction>({
      {R"({"type":"run_task"})", "missing field `task_id`"},
      {R"({"task_id":"$1"})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"type":"Open_view","route":"/r"})",
       "unknown variant `Open_view`, expected one of `open_view`, `create_task`, `update_reports`, "
       "`set_node_defaults`, `update_task`, `update_factory_project`, `create_factory_user`, `run_task`, "
       "`delete_task`, `start_session`, `start_agent`, `start_chat`, `submit_feedback`"},
      {R"({"type":12})", "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"("run_task")", "invalid type: string \"run_task\", expected internally tagged enum AssistantAction"},
      {R"({"type":"run_task","task_id":"$1","task_id":"$1"})", "duplicate field `task_id`"},
      {R"(["create_task","n",{"kind":"shell","command_line":"c"}])",
       "invalid length 2, expected struct variant AssistantAction::CreateTask with 7 elements"},
      {R"(["run_task","$1","$1"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["submit_feedback","bug"])",
       "invalid length 1, expected struct variant AssistantAction::SubmitFeedback with 4 elements"},
  });
}

TEST(AssistantAction, WhatIsWrittenAsNullAndWhatIsLeftOut) {
  expect_writes<AssistantAction>({
      {R"({"type":"update_task","task_id":"$1"})",
       R"({"type":"update_task","task_id":"$1","name":null,"executor":null,"working_dir":null,"schedule":null,)"
       R"("timeout_seconds":null,"max_retries":null,"retry_delay_seconds":null,"notify_on_success":null,)"
       R"("notify_on_failure":null,"pause":null})"},
      {R"({"type":"update_factory_project","project_id":"$1"})",
       R"({"type":"update_factory_project","project_id":"$1"})"},
      {R"({"type":"update_reports","report_ids":[]})",
       R"({"type":"update_reports","report_ids":[],"read":null,"pinned":null,"archived":null,"add_tags":[],)"
       R"("remove_tags":[]})"},
      {R"({"type":"submit_feedback","kind":"idea","title":"t","body":"b"})",
       R"({"type":"submit_feedback","kind":"idea","title":"t","body":"b","include_diagnostics":false})"},
      {R"({"type":"create_task","name":"n","executor":{"kind":"shell","command_line":"c"},"working_dir":"/w",)"
       R"("schedule":{"type":"one_shot"}})",
       R"({"type":"create_task","name":"n","executor":{"kind":"shell","command_line":"c"},"working_dir":"/w",)"
       R"("schedule":{"type":"one_shot"},"project_id":null,"notify_on_failure":false})"},
  });
  expect_reads<AssistantAction>({
      {R"({"type":"submit_feedback","kind":"Bug","title":"t","body":"b"})",
       "unknown variant `Bug`, expected one of `bug`, `idea`, `question`"},
      {R"({"type":"submit_feedback","kind":"bug","title":"t","body":"b","include_diagnostics":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"update_reports","report_ids":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"update_reports","report_ids":[],"add_tags":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"update_task","task_id":"$1","max_retries":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"update_task","task_id":"$1","timeout_seconds":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"update_task","task_id":"$1","executor":null})", ""},
      {R"({"type":"create_task","name":"n","working_dir":"/w"})", "missing field `executor`"},
      {R"({"type":"create_factory_user","name":"n"})", "missing field `node_id`"},
      {R"({"type":"update_task","task_id":"$1","pause":{"type":"hold"}})",
       "unknown variant `hold`, expected `pause` or `resume`"},
      {R"({"type":"update_factory_project","project_id":"$1","autonomy":"full-auto"})",
       "unknown variant `full-auto`, expected one of `manual`, `auto`, `full_auto`"},
      {R"({"type":"start_agent","provider":"copilot"})",
       "unknown variant `copilot`, expected one of `claude`, `codex`, `opencode`, `openrouter`"},
  });
  // The transcript keeps the action as a value tree, whose keys are sorted.
  EXPECT_EQ(json::to_compact(rec::to_value(read_ok<AssistantAction>(
                R"({"type":"create_task","name":"n","executor":{"kind":"shell","command_line":"c"},)"
                R"("working_dir":"/w","schedule":{"type":"one_shot"},"run_as_user":"u"})"))),
            R"({"executor":{"command_line":"c","kind":"shell"},"name":"n","notify_on_failure":false,)"
            R"("project_id":null,"run_as_user":"u","schedule":{"type":"one_shot"},"type":"create_task",)"
            R"("working_dir":"/w"})");
}

TEST(AssistantOutcomeAndViewContext, DefaultsAndNulls) {
  expect_writes<AssistantActionOutcome>({{R"({"status":"declined"})", R"({"status":"declined","detail":null})"}});
  expect_reads<AssistantActionOutcome>({
      {R"({"status":"Applied"})", "unknown variant `Applied`, expected one of `applied`, `declined`, `failed`"},
      {R"({})", "missing field `status`"},
  });
  const std::string app = R"({"version":"1","platform":"p","form_factor":"f"})";
  expect_writes<ViewContext>({
      {R"({"route":"/r","title":"t","app":)" + app + "}",
       R"({"route":"/r","title":"t","entities":[],"details":"","commands":[],"app":{"version":"1","platform":"p",)"
       R"("form_factor":"f","connected_node":null}})"},
  });
  expect_reads<ViewContext>({
      {R"({"route":"/r","title":"t"})", "missing field `app`"},
      {R"({"route":"/r","title":"t","app":null})", "invalid type: null, expected struct AppContext"},
      {R"({"route":"/r","title":"t","app":{"version":"1","platform":"p"}})", "missing field `form_factor`"},
      {R"({"route":"/r","title":"t","app":)" + app + R"(,"entities":[{"kind":"k","id":"i"}]})",
       "missing field `label`"},
  });
}

}  // namespace
}  // namespace wendro::recordtest
