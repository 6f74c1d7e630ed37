// Tasks and runs: the status mapping, the lenient row repairs and the run history cap.

#include "daemon/db/teams/tasks.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::db {
namespace {

using testing::LogCapture;
using testing::RawDb;
using testing::TempDir;

// Checks how tasks and their runs are written, read back, repaired and trimmed. Most tests start
// from one fully filled task, change its columns with raw SQL and load it again through
// load_after, so the value that comes back shows the repair. Damage falls into two groups: columns
// that get a fallback, and columns that cost the whole row. The run tests build numbered runs with
// run_at and need the task saved first.
constexpr const char* kTaskText = "5d9c7b1e-0a2f-4c3e-9b8d-7a6f5e4d3c2b";
const Uuid kTask = Uuid::parse(kTaskText).value();

Uuid id_of(std::string_view text) { return Uuid::parse(text).value(); }

struct TasksTest : testing::StoreTest {

  static Task task() {
    Task t;
    t.id = kTask;
    t.name = "nightly";
    t.executor.v = TaskExecutor::Shell{"make"};
    t.working_dir = "/src";
    t.schedule.v = TaskSchedule::Cron{"0 3 * * *"};
    t.status = TaskStatus::Completed;
    t.created_at = Timestamp(1700000000, 123000000);
    t.last_exit_code = -2;
    t.env = {{"A", "1"}, {"B", "two"}};
    t.timeout_seconds = 60;
    t.max_retries = 2;
    t.retry_delay_seconds = 5;
    t.notify_on_failure = true;
    t.pause = TaskPause{Timestamp(1704067200, 0), std::nullopt};
    t.failover_nodes = {id_of("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee")};
    t.owner_epoch = 3;
    return t;
  }
  // Swaps `tasks` for a copy without constraints, so that rows the schema would refuse can
  // be stored; the saved task is kept as the template row.
  bool loose = false;
  void use_loose_table() {
    ASSERT_TRUE(save_task(*db, task()));
    // With foreign keys on, SQLite's DROP TABLE first deletes the rows of the table, which would
    // act on tables that refer to it. WHERE 0 copies the columns but no rows.
    raw().exec("PRAGMA foreign_keys = OFF; CREATE TABLE task_template AS SELECT * FROM tasks; DROP TABLE tasks;"
               "CREATE TABLE tasks AS SELECT * FROM task_template WHERE 0;");
    loose = true;
  }
  // The saved task, loaded after the given assignments.
  Task load_after(const std::string& assignments) {
    // Each call starts from an undamaged row, so changes of an earlier call cannot leak into this
    // one.
    raw().exec("DELETE FROM tasks");
    if (loose) raw().exec("INSERT INTO tasks SELECT * FROM task_template");
    else EXPECT_TRUE(save_task(*db, task()));
    raw().exec("UPDATE tasks SET " + assignments);
    auto loaded = load_tasks(*db);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), 1u);
    return loaded->empty() ? Task{} : loaded->front();
  }
};

TEST_F(TasksTest, SaveLoadRoundTripAndInPlaceRewrite) {
  ASSERT_TRUE(save_task(*db, task()));
  auto loaded = load_tasks(*db);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->front(), task());
  // The task's own time is written with a +00:00 offset and milliseconds, while the time inside
  // the pause JSON ends in Z.
  EXPECT_EQ(raw().one("SELECT status, created_at, env, executor, schedule, pause, failover_nodes FROM tasks"),
            R"(Completed|2023-11-14T22:13:20.123+00:00|{"A":"1","B":"two"}|{"kind":"shell","command_line":"make"}|)"
            R"({"type":"cron","expression":"0 3 * * *"}|{"paused_at":"2024-01-01T00:00:00Z","until":null}|)"
            R"(["aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"])");

  TaskRun run{id_of("6e0d8c2f-1b3a-4d4f-8c9e-8b7a6f5e4d3c"), kTask, {}, 1, TaskRunStatus::Running,
              Timestamp(1700000000, 0), {}, {}, {}, {}};
  ASSERT_TRUE(save_task_run(*db, run));
  Task changed = task();
  changed.name = "renamed";
  // The save must change the existing row. Removing and reinserting the task could take its runs
  // along, as the deletion below does.
  ASSERT_TRUE(save_task(*db, changed));
  EXPECT_EQ(raw().one("SELECT count(*) FROM task_runs"), "1");
  ASSERT_TRUE(delete_task(*db, kTask));
  EXPECT_EQ(raw().one("SELECT count(*) FROM task_runs"), "0");
  // Deleting a task that is gone, or clearing the runs of one, is a success and not an error.
  EXPECT_TRUE(delete_task(*db, kTask));
  EXPECT_TRUE(clear_task_runs(*db, kTask));
}

TEST_F(TasksTest, StoredStatusMapping) {
  struct Case {
    const char* stored;
    TaskStatus loaded;
  };
  // A task stored as Running comes back as Pending. Matching is case-sensitive, so "completed" is
  // an unknown word, and that also loads as Pending.
  for (Case c : {Case{"Pending", TaskStatus::Pending}, Case{"Running", TaskStatus::Pending},
                 Case{"Completed", TaskStatus::Completed}, Case{"Failed", TaskStatus::Failed},
                 Case{"Cancelled", TaskStatus::Cancelled}, Case{"completed", TaskStatus::Pending}}) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(load_after(std::string("status = '") + c.stored + "'").status, c.loaded);
  }
}

TEST_F(TasksTest, DamagedColumnsAreRepaired) {
  use_loose_table();
  LogCapture logs({kTasksTarget});
  // One value is broken JSON, the other is valid but has no paused_at. Both must leave the task
  // paused without an end, since dropping the pause would let it run again.
  for (const char* pause : {"'{'", R"('{"until":null}')"}) {
    Task t = load_after(std::string("pause = ") + pause);
    ASSERT_TRUE(t.pause) << pause;
    EXPECT_FALSE(t.pause->until);
    // The template's pause began at exactly 1704067200, so a greater value proves that a new time
    // was put in.
    EXPECT_GT(t.pause->paused_at.seconds(), 1704067200);
    EXPECT_TRUE(logs.sink().contains("bad task pause JSON, keeping the task paused"));
    // Cleared so that the second value has to produce its own warning.
    logs.sink().clear();
  }
  EXPECT_TRUE(load_after("failover_nodes = 'nope'").failover_nodes.empty());
  EXPECT_TRUE(logs.sink().contains("bad task failover JSON, running the task on this node only"));
  EXPECT_TRUE(logs.sink().contains("at line 1 column")) << "the warning names why the list did not read";
  logs.sink().clear();
  // An env of the wrong shape and a NULL one both become empty, and unlike the pause and the
  // failover list they give no warning.
  EXPECT_TRUE(load_after("env = '[1]'").env.empty());
  EXPECT_TRUE(load_after("env = NULL").env.empty());
  EXPECT_TRUE(logs.sink().lines().empty() || !logs.sink().contains("warning"));

  // Negative numbers are raised to 0 instead of wrapping to huge unsigned values, and a nonzero
  // flag such as 7 counts as true.
  Task n = load_after("max_retries = -3, timeout_seconds = -5, owner_epoch = -1, notify_on_success = 7,"
                         " retry_delay_seconds = NULL, project_id = 'x', created_at = 'soon'");
  EXPECT_EQ(n.max_retries, 0u);
  // A timeout of -5 becomes a timeout of 0, still present. Only NULL, checked at the end, means
  // that there is no timeout.
  EXPECT_EQ(n.timeout_seconds, std::optional<std::uint64_t>(0));
  EXPECT_EQ(n.owner_epoch, 0u);
  EXPECT_TRUE(n.notify_on_success);
  EXPECT_EQ(n.retry_delay_seconds, 0u);
  EXPECT_FALSE(n.project_id);
  // The template was created in second 1700000000, so a later second shows that the unreadable
  // time was replaced.
  EXPECT_GT(n.created_at.seconds(), 1700000000);
  EXPECT_FALSE(load_after("timeout_seconds = NULL, max_retries = NULL").timeout_seconds);
}

TEST_F(TasksTest, UnusableRowsAreSkipped) {
  struct Case {
    const char* set;
    const char* warning;  // "" for a silent skip
  };
  // These faults have no usable fallback: a task without a readable executor, schedule or id is
  // left out, and the load itself still succeeds. 4294967296 is 2^32, too large for a 32-bit exit
  // code. A text owner_epoch costs the row too, although -1 there is merely raised to 0.
  for (Case c : {Case{"executor = '{', schedule = '{'", "skipping task: bad executor JSON"},
                 Case{"schedule = 'x'", "skipping task: bad schedule JSON"}, Case{"id = 'abc'", ""},
                 Case{R"(executor = '{"kind":"shell"}')", "missing field `command_line`"},
                 Case{R"(schedule = '{"type":"interval","seconds":-1}')", "skipping task: bad schedule JSON"},
                 Case{"last_exit_code = 4294967296", "skipping malformed task row"},
                 Case{"last_exit_code = 4294967296, owner_epoch = 'x'", "out of range for column 11"},
                 Case{"owner_epoch = 'x'", "skipping malformed task row"}}) {
    SCOPED_TRACE(c.set);
    raw().exec("DELETE FROM tasks");
    ASSERT_TRUE(save_task(*db, task()));
    raw().exec(std::string("UPDATE tasks SET ") + c.set);
    // Started after the damage is done, so only messages of this load are captured.
    LogCapture logs({kTasksTarget});
    auto loaded = load_tasks(*db);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->empty());
    if (*c.warning) {
      EXPECT_TRUE(logs.sink().contains(c.warning));
      // With executor and schedule both broken, only the executor is reported: the first failure
      // ends the reading of the row.
      EXPECT_FALSE(std::string(c.warning) == "skipping task: bad executor JSON" &&
                   logs.sink().contains("bad schedule JSON"));
    } else {
      EXPECT_FALSE(logs.sink().contains("warning"));
    }
  }
}

// The number sets both the id and the start time, so run 3 starts three seconds after run 0 and a
// higher number means a newer run.
TaskRun run_at(int n, TaskRunStatus status) {
  return TaskRun{id_of(fmt::format("00000000-0000-4000-8000-{:012}", n)), kTask, {}, 1, status,
                 Timestamp(1700000000 + n, 0), {}, {}, {}, {}};
}

TEST_F(TasksTest, RunHistoryKeepsTenNewestAndOlderFailures) {
  ASSERT_TRUE(save_task(*db, task()));
  for (TaskRunStatus oldest : {TaskRunStatus::Completed, TaskRunStatus::Failed, TaskRunStatus::TimedOut}) {
    // The ids repeat in each round, so the runs of the previous round must go first.
    ASSERT_TRUE(clear_task_runs(*db, kTask));
    ASSERT_TRUE(save_task_run(*db, run_at(0, oldest)));
    // Ten newer runs push run 0 out of the ten that are kept. If it completed, it is dropped and
    // 10 remain; if it failed or timed out, it stays as the eleventh.
    for (int i = 1; i <= 10; ++i) ASSERT_TRUE(save_task_run(*db, run_at(i, TaskRunStatus::Completed)));
    auto runs = load_task_runs(*db, kTask);
    ASSERT_TRUE(runs);
    EXPECT_EQ(runs->size(), oldest == TaskRunStatus::Completed ? 10u : 11u);
    EXPECT_EQ(runs->front().id, run_at(10, TaskRunStatus::Completed).id);  // newest first
  }
}

TEST_F(TasksTest, RunRowsAreReadLeniently) {
  ASSERT_TRUE(save_task(*db, task()));
  ASSERT_TRUE(save_task_run(*db, run_at(1, TaskRunStatus::Running)));
  raw().exec("UPDATE task_runs SET status = 'weird', attempt = 0, started_at = 'then', agent_id = 'no id'");
  const Uuid other = id_of("0e0e0e0e-0000-4000-8000-000000000000");
  // No task is saved under this id, so the load finds runs by task id alone, without needing the
  // task's row.
  raw().exec("UPDATE task_runs SET task_id = '" + other.to_string() + "'");
  auto runs = load_task_runs(*db, other);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  // An unknown status reads as Failed, attempt 0 is raised to 1 and an unreadable agent id becomes
  // none.
  EXPECT_EQ(runs->front().status, TaskRunStatus::Failed);
  EXPECT_EQ(runs->front().attempt, 1u);
  EXPECT_EQ(runs->front().task_id, other);
  EXPECT_FALSE(runs->front().agent_id);
  EXPECT_GT(runs->front().started_at.seconds(), 1700000000);
}

TEST_F(TasksTest, InterruptedRunsAfterRestart) {
  ASSERT_TRUE(save_task(*db, task()));
  ASSERT_TRUE(save_task_run(*db, run_at(1, TaskRunStatus::Running)));
  ASSERT_TRUE(save_task_run(*db, run_at(2, TaskRunStatus::Completed)));
  // The result is the number of runs changed. Only the running one is marked, so a second call
  // finds nothing to do and returns 0.
  EXPECT_EQ(*mark_interrupted_task_runs(*db), 1u);
  EXPECT_EQ(*mark_interrupted_task_runs(*db), 0u);
  EXPECT_EQ(raw().one("SELECT status FROM task_runs WHERE id LIKE '%1'"), "Interrupted");
}

}  // namespace
}  // namespace wendro::db
