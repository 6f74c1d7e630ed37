// Pause changes, the steps of a task move, the bundle that carries a task to its new node and
// the move's phases; and the two keys a task and a run leave out when absent.

#include <fmt/format.h>

#include "protocol/task/task_move.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

const std::string kUuid = fmt::format("\"{}\"", kId);

std::string task_object() {
  return fmt::format(R"({{"id":{},"executor":{{"kind":"shell","command_line":"make"}},"working_dir":"/w",)"
                     R"("schedule":{{"type":"one_shot"}},"status":"pending","created_at":"2024-01-02T03:04:05Z"}})",
                     kUuid);
}

TEST(TaskPauseChange, Forms) {
  EXPECT_EQ(rec::to_json(read_ok<TaskPauseChange>(R"({"type":"pause"})")), R"({"type":"pause","until":null})");
  EXPECT_EQ(std::get<TaskPauseChange::Pause>(read_ok<TaskPauseChange>(R"(["pause",null])").v).until, std::nullopt);
  EXPECT_EQ(std::get<TaskPauseChange::Pause>(
                read_ok<TaskPauseChange>(R"({"type":"pause","until":"2026-03-01T08:00:00+02:00"})").v)
                .until,
            read_ok<Timestamp>(R"("2026-03-01T06:00:00Z")"));
  expect_cases<TaskPauseChange>({
      {R"(["pause"])", "invalid length 0, expected struct variant TaskPauseChange::Pause with 1 element"},
      {R"({"type":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"type":"resume","until":1})", ""},
      {R"({"type":"stop"})", "unknown variant `stop`, expected `pause` or `resume`"},
  });
}

TEST(TaskMoveStep, Steps) {
  const std::string prepare = fmt::format(R"({{"type":"prepare","operation_id":{0},"task_id":{0},"source_node_id":{0},)"
                                          R"("target_node_id":{0},"destination_working_dir":"/w"}})",
                                          kUuid);
  TaskMoveStep step = read_ok<TaskMoveStep>(prepare);
  EXPECT_FALSE(std::get<TaskMoveStep::Prepare>(step.v).destination_project_id);
  EXPECT_NE(rec::to_json(step).find(R"("destination_project_id":null,"destination_working_dir":"/w")"),
            std::string::npos);
  EXPECT_EQ(rec::to_json(read_ok<TaskMoveStep>(fmt::format(R"({{"operation_id":{},"type":"commit_source"}})", kUuid))),
            fmt::format(R"({{"type":"commit_source","operation_id":{}}})", kUuid));
  expect_cases<TaskMoveStep>({
      {fmt::format(R"(["prepare",{0},{0},{0},{0},null,"/w"])", kUuid).c_str(), ""},
      {fmt::format(R"(["prepare",{0},{0},{0},{0},null])", kUuid).c_str(),
       "invalid length 5, expected struct variant TaskMoveStep::Prepare with 6 elements"},
      {fmt::format(R"({{"type":"abort","operation_id":{}}})", kUuid).c_str(), "missing field `reason`"},
      {R"({"type":"commit_source","operation_id":7})", "invalid type: integer `7`, expected a formatted UUID string"},
      {R"({"type":"commit","operation_id":7})",
       "unknown variant `commit`, expected one of `prepare`, `stage`, `commit_source`, `activate_target`, "
       "`finalize_source`, `abort`"},
      {R"(["stage"])", "invalid length 0, expected struct variant TaskMoveStep::Stage with 1 element"},
  });
}

TEST(TaskMoveBundle, Fields) {
  const auto bundle = [](std::string_view drop) {
    std::string members[] = {fmt::format(R"("operation_id":{})", kUuid), fmt::format(R"("source_node_id":{})", kUuid),
                             fmt::format(R"("target_node_id":{})", kUuid), R"("destination_project_id":null)",
                             R"("destination_working_dir":"/w")", R"("task":)" + task_object(), R"("runs":[])"};
    std::string out;
    for (const auto& m : members)
      if (drop.empty() || m.find(drop) == std::string::npos) out += (out.empty() ? "" : ",") + m;
    return "{" + out + "}";
  };
  EXPECT_FALSE(read_ok<TaskMoveBundle>(bundle("destination_project_id")).destination_project_id);
  EXPECT_EQ(refusal<TaskMoveBundle>(bundle("\"runs\"")), "missing field `runs`");
  EXPECT_EQ(refusal<TaskMoveBundle>(bundle("\"target_node_id\"")), "missing field `target_node_id`");
  EXPECT_EQ(refusal<TaskMoveBundle>(fmt::format("[{0},{0},{0}]", kUuid)),
            "invalid length 3, expected struct TaskMoveBundle with 7 elements");
  EXPECT_EQ(refusal<TaskMoveBundle>(fmt::format("[{0},{0},{0},null,\"/w\",{1}]", kUuid, task_object())),
            "invalid length 6, expected struct TaskMoveBundle with 7 elements");
  std::string bad_task = bundle({});
  bad_task.replace(bad_task.find(R"("working_dir":"/w",)"), 19, "");
  EXPECT_EQ(refusal<TaskMoveBundle>(bad_task), "missing field `working_dir`");
}

TEST(TaskMovePhase, Names) {
  EXPECT_EQ(read_ok<TaskMovePhase>(R"("source_committed")"), TaskMovePhase::SourceCommitted);
  EXPECT_EQ(refusal<TaskMovePhase>(R"("committed")"),
            "unknown variant `committed`, expected one of `prepared`, `staged`, `aborting`, `source_committed`, "
            "`activated`, `complete`, `aborted`");
}

// Only these two keys are ever missing from a written task or run.
TEST(TaskAndRun, AbsentKeysLeftOut) {
  Task t = read_ok<Task>(task_object());
  const std::string task = rec::to_json(t);
  EXPECT_EQ(task.find("resolved_run_as"), std::string::npos) << task;
  EXPECT_NE(task.find(R"("run_as_user":null,"failover_nodes":[])"), std::string::npos) << task;
  t.resolved_run_as = ResolvedRunAs{std::nullopt, RunAsSource::Daemon};
  EXPECT_NE(rec::to_json(t).find(R"("resolved_run_as":{"user":null,"source":"daemon"})"), std::string::npos);

  TaskRun run = read_ok<TaskRun>(fmt::format(
      R"({{"id":{0},"task_id":{0},"attempt":1,"status":"running","started_at":"2024-01-02T03:04:05Z"}})", kUuid));
  EXPECT_TRUE(rec::to_json(run).ends_with(R"("output":null})"));
  run.agent_id = Uuid::parse(kId).value();
  EXPECT_TRUE(rec::to_json(run).ends_with(fmt::format(R"("output":null,"agent_id":{}}})", kUuid)));
}

TEST(TaskRecords, RoundTrip) {
  expect_round_trips({
                                                         {"TaskPauseChange", rewrite<TaskPauseChange>},
                                                         {"TaskMoveStep", rewrite<TaskMoveStep>},
                                                         {"TaskMoveBundle", rewrite<TaskMoveBundle>},
                                                         {"TaskMovePhase", rewrite<TaskMovePhase>},
                                                         {"Task", rewrite<Task>},
                                                         {"TaskRun", rewrite<TaskRun>},
                                                         {"TaskReplica", rewrite<TaskReplica>},
                                                     }, "protocol/task/round_trip.txt");
}

}  // namespace
}  // namespace wendro::recordtest
