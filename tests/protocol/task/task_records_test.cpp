// Task, its executor, schedule, pause and run-as records, TaskRun and TaskReplica: required
// keys, defaults, aliases, array forms, range refusals and the written form.

#include <fmt/format.h>

#include "tests/protocol/record_refusals.hpp"
#include "protocol/task/task.hpp"
#include "protocol/task/task_run.hpp"

namespace wendro::recordtest {
namespace {

const std::string kTaskRequired = fmt::format(
    R"("id":"{}","executor":{{"kind":"shell","command_line":"make"}},"working_dir":"/w",)"
    R"("schedule":{{"type":"one_shot"}},"status":"pending","created_at":"2024-01-02T03:04:05Z")",
    kId);

std::string task(std::string_view extra = {}) {
  return object_of(kTaskRequired, extra);
}

// An array-form task of `n` elements (the first 13 are the required positions).
std::string task_array(std::size_t n) {
  const std::string elements[] = {fmt::format("\"{}\"", kId), "null", "null", "\"n\"",
                                  R"({"kind":"shell","command_line":"make"})", "\"/w\"", R"({"type":"one_shot"})",
                                  "\"running\"", "\"2024-01-02T03:04:05Z\"", "null", "null", "null", "-1", "{}"};
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + elements[i];
  return out + "]";
}

TEST(Task, RequiredKeysDefaultsAndWrittenForm) {
  Task t = read_ok<Task>(task());
  EXPECT_FALSE(t.project_id || t.node_id || t.name || t.last_run_at || t.next_run_at || t.session_id ||
               t.last_exit_code || t.timeout_seconds || t.pause || t.run_as_user || t.resolved_run_as);
  EXPECT_TRUE(t.env.empty() && t.failover_nodes.empty());
  EXPECT_EQ(t.max_retries + t.retry_delay_seconds + t.owner_epoch, 0u);
  EXPECT_FALSE(t.notify_on_success || t.notify_on_failure);
  EXPECT_EQ(std::get<TaskExecutor::Shell>(t.executor.v).command_line, "make");

  std::string written = rec::to_json(t);
  EXPECT_EQ(read_ok<Task>(written), t) << written;
  EXPECT_TRUE(written.starts_with(fmt::format(R"({{"id":"{}","project_id":null,)", kId))) << written;
}

TEST(Task, MissingKeys) {
  for (const char* key : {"id", "executor", "working_dir", "schedule", "status", "created_at"}) {
    auto v = json::parse(task());
    auto& members = v->as_object();
    std::erase_if(members, [&](const json::Member& m) { return m.key == key; });
    auto r = rec::read<Task>(*v);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().message(), fmt::format("missing field `{}`", key));
  }
}

TEST(Task, FieldValues) {
  const Case cases[] = {
      {R"("env":null)", "invalid type: null, expected a map"},
      {R"("failover_nodes":null)", "invalid type: null, expected a sequence"},
      {R"("max_retries":null)", "invalid type: null, expected u32"},
      {R"("retry_delay_seconds":null)", "invalid type: null, expected u64"},
      {R"("owner_epoch":null)", "invalid type: null, expected u64"},
      {R"("notify_on_failure":null)", "invalid type: null, expected a boolean"},
      {R"("timeout_seconds":null,"pause":null,"run_as_user":null,"resolved_run_as":null)", ""},
      {R"("project_id":null,"name":null)", ""},
      {R"("max_retries":4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("retry_delay_seconds":-1)", "invalid value: integer `-1`, expected u64"},
      {R"("last_exit_code":-1)", ""},
      {R"("last_exit_code":2147483648)", "invalid value: integer `2147483648`, expected i32"},
      {R"("pause":{"paused_at":"2024-01-02T03:04:05Z"})", ""},
      {R"("pause":{"until":null})", "missing field `paused_at`"},
      {R"("resolved_run_as":{"source":"node_default"})", ""},
      {R"("resolved_run_as":{"user":"u"})", "missing field `source`"},
      {R"("env":{"A":1})", "invalid type: integer `1`, expected a string"},
      {R"("failover_nodes":["x"])", "UUID parsing failed: invalid character: found `x` at 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<Task>(task(c.input)), c.refusal) << c.input;

  std::string paused = task();
  paused.replace(paused.find(R"("pending")"), 9, R"("paused")");
  EXPECT_EQ(refusal<Task>(paused),
            "unknown variant `paused`, expected one of `pending`, `running`, `completed`, `failed`, `cancelled`");

  Task t = read_ok<Task>(task(R"("env":{"A":"1","A":"2"},"resolved_run_as":{"source":"daemon"})"));
  EXPECT_EQ(t.env.at("A"), "2");
  EXPECT_FALSE(t.resolved_run_as->user);
}

TEST(Task, ArrayForm) {
  EXPECT_EQ(refusal<Task>(task_array(12)), "invalid length 12, expected struct Task with 24 elements");
  EXPECT_EQ(refusal<Task>(task_array(2)), "invalid length 3, expected struct Task with 24 elements");
  Task t = read_ok<Task>(task_array(13));
  EXPECT_EQ(t.last_exit_code, -1);
  EXPECT_EQ(t.status, TaskStatus::Running);
  EXPECT_TRUE(t.env.empty());
  EXPECT_EQ(refusal<Task>(task_array(14)), "");
}

TEST(TaskExecutor, Forms) {
  auto agent = read_ok<TaskExecutor>(R"({"kind":"agent","provider":"codex","prompt":"p","continue_chat":true})");
  const auto& spec = std::get<AgentTaskSpec>(agent.v);
  EXPECT_EQ(spec.provider, AgentProvider::Codex);
  EXPECT_TRUE(spec.continue_agent);
  EXPECT_EQ(read_ok<TaskExecutor>(R"(["agent","claude",null,null,"p"])"),
            read_ok<TaskExecutor>(R"({"kind":1,"provider":"claude","prompt":"p"})"));
  EXPECT_EQ(rec::debug(agent), R"(Agent(AgentTaskSpec { provider: Codex, model: None, effort: None, prompt: "p", continue_agent: true }))");
  EXPECT_EQ(rec::to_json(agent),
            R"({"kind":"agent","provider":"codex","model":null,"effort":null,"prompt":"p","continue_agent":true})");

  expect_cases<TaskExecutor>({
      {R"({"kind":"agent","provider":"claude","prompt":"p","continue_chat":true,"continue_agent":false})",
       "duplicate field `continue_agent`"},
      {R"({"kind":"shell"})", "missing field `command_line`"},
      {R"({"command_line":"x"})", "missing field `kind`"},
      {R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"kind":"cron"})", "unknown variant `cron`, expected `shell` or `agent`"},
      {R"("shell")", "invalid type: string \"shell\", expected internally tagged enum TaskExecutor"},
      {R"(["agent","claude",null])", "invalid length 3, expected struct AgentTaskSpec with 5 elements"},
  });
}

TEST(TaskSchedule, Forms) {
  EXPECT_EQ(read_ok<TaskSchedule>(R"({"type":"one_shot","extra":1})").v.index(), 0u);
  EXPECT_EQ(std::get<TaskSchedule::Interval>(read_ok<TaskSchedule>(R"(["interval",60])").v).seconds, 60u);
  EXPECT_EQ(rec::to_json(read_ok<TaskSchedule>(R"({"type":"cron","expression":"* * * * *"})")),
            R"({"type":"cron","expression":"* * * * *"})");
  expect_cases<TaskSchedule>({
      {R"({"type":"interval"})", "missing field `seconds`"},
      {R"({"type":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"(["cron"])", "invalid length 0, expected struct variant TaskSchedule::Cron with 1 element"},
  });
}

// A run object with the required keys, `attempt` and `status` as given, then `extra`.
std::string run(std::string_view extra = {}, std::string_view attempt = "1", std::string_view status = "\"running\"") {
  return fmt::format(R"({{"id":"{0}","task_id":"{0}","attempt":{1},"status":{2},"started_at":"2024-01-02T03:04:05Z"{3}{4}}})",
                     kId, attempt, status, extra.empty() ? "" : ",", extra);
}

TEST(TaskRun, Fields) {
  TaskRun r = read_ok<TaskRun>(run());
  EXPECT_FALSE(r.session_id || r.finished_at || r.exit_code || r.output || r.agent_id);
  EXPECT_EQ(read_ok<TaskRun>(rec::to_json(r)), r);
  EXPECT_EQ(read_ok<TaskRun>(run(fmt::format(R"("chat_id":"{}")", kId))).agent_id, Uuid::parse(kId).value());

  expect_cases<TaskRun>({
      {run(R"("chat_id":null,"agent_id":null)").c_str(), "duplicate field `agent_id`"},
      {run(R"("exit_code":-1)").c_str(), ""},
  });
  const struct {
    const char* attempt;
    const char* status;
    const char* refusal;
  } values[] = {
      {"4294967296", "\"running\"", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "\"running\"", "invalid value: integer `-1`, expected u32"},
      {"1", "\"pending\"",
       "unknown variant `pending`, expected one of `running`, `completed`, `failed`, `timed_out`, `cancelled`, "
       "`interrupted`"},
  };
  for (const auto& c : values) EXPECT_EQ(refusal<TaskRun>(run({}, c.attempt, c.status)), c.refusal) << c.attempt;

  const std::string array9 = fmt::format(R"(["{0}","{0}",null,2,"failed","2024-01-02T03:04:05Z",null,1,"out"])", kId);
  EXPECT_FALSE(read_ok<TaskRun>(array9).agent_id);
  EXPECT_EQ(refusal<TaskRun>(fmt::format(R"(["{0}","{0}",null,2,"failed","2024-01-02T03:04:05Z",null,1])", kId)),
            "invalid length 8, expected struct TaskRun with 10 elements");
}

TEST(TaskReplica, Fields) {
  TaskReplica r = read_ok<TaskReplica>(fmt::format(R"({{"task":{}}})", task()));
  EXPECT_TRUE(r.runs.empty());
  EXPECT_FALSE(r.deleted);
  expect_cases<TaskReplica>({
      {R"({"runs":[]})", "missing field `task`"},
  });
  const Case cases[] = {
      {R"("runs":null)", "invalid type: null, expected a sequence"},
      {R"("deleted":null)", "invalid type: null, expected a boolean"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal<TaskReplica>(fmt::format(R"({{"task":{},{}}})", task(), c.input)), c.refusal) << c.input;
  std::string second_without_start = fmt::format(R"({{"id":"{0}","task_id":"{0}","attempt":2,"status":"failed"}})", kId);
  EXPECT_EQ(refusal<TaskReplica>(fmt::format(R"({{"task":{},"runs":[{},{}]}})", task(), run(), second_without_start)),
            "missing field `started_at`");
}

}  // namespace
}  // namespace wendro::recordtest
