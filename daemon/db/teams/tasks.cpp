/*
 * Saves and loads scheduled tasks and their runs through two column tables, kTaskTable and
 * kTaskRunTable, which supply the SQL column lists and the binding and reading of each field.
 * Small codec structs convert single values and tell a column that cannot be read from a damaged
 * value, for which they set a fallback. Functions ending in _on work on a connection whose lock
 * the caller holds; the public saves take the lock and call them, which lets save_task_rows put
 * many writes into one transaction. Saving runs also prunes the older runs of their tasks.
 */
#include "daemon/db/teams/tasks.hpp"

#include <set>

#include "daemon/db/engine/tables/column_codecs.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/tables/readable_rows.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::db {

namespace {


// "Running" reads as Pending: a run cannot still be going after a restart.
struct TaskStatusText {
  static void bind(Statement& st, int i, TaskStatus v) { st.bind(i, task_status_name(v)); }
  // Pending is set first and stays for "Pending", "Running" and an unknown text alike, but only
  // the unknown one is reported as damaged. If the column cannot be read, v is left untouched.
  static ColumnRead read(const Statement& st, int i, TaskStatus& v) {
    auto text = st.text(i);
    if (!text) return unreadable(std::move(text.error()));
    v = TaskStatus::Pending;
    if (*text == "Completed") v = TaskStatus::Completed;
    else if (*text == "Failed") v = TaskStatus::Failed;
    else if (*text == "Cancelled") v = TaskStatus::Cancelled;
    else if (*text != "Pending" && *text != "Running") return damaged(Error("unknown task status: " + *text));
    return {};
  }
};

struct RunStatusText {
  static void bind(Statement& st, int i, TaskRunStatus v) { st.bind(i, task_run_status_name(v)); }
  static ColumnRead read(const Statement& st, int i, TaskRunStatus& v) {
    auto text = st.text(i);
    if (!text) return unreadable(std::move(text.error()));
    // Matching through task_run_status_name keeps reading in step with the stored names. A new
    // status must join this list, or its rows read back as Failed with a damage report.
    for (TaskRunStatus s : {TaskRunStatus::Running, TaskRunStatus::Completed, TaskRunStatus::Failed,
                            TaskRunStatus::TimedOut, TaskRunStatus::Cancelled, TaskRunStatus::Interrupted})
      if (*text == task_run_status_name(s)) {
        v = s;
        return {};
      }
    v = TaskRunStatus::Failed;
    return damaged(Error("unknown run status: " + *text));
  }
};

// A run's first attempt is 1; a stored 0 or less reads as 1.
struct AttemptNumber {
  static void bind(Statement& st, int i, std::uint32_t v) { st.bind(i, static_cast<std::int64_t>(v)); }
  // A stored 3 gives 3; a stored 0 gives 1 together with a damage report, so the row stays usable
  // and the bad value is still noticed.
  static ColumnRead read(const Statement& st, int i, std::uint32_t& v) {
    auto n = st.integer(i);
    if (!n) return unreadable(std::move(n.error()));
    v = *n < 1 ? 1 : static_cast<std::uint32_t>(*n);
    if (*n < 1) return damaged(Error::format("attempt below 1: {}", *n));
    return {};
  }
};

// An unreadable pause keeps the task paused (from now, without an end) rather than letting it
// run unasked.
struct PauseJson {
  static void bind(Statement& st, int i, const std::optional<TaskPause>& v) {
    OptionalRecordJson<TaskPause>::bind(st, i, v);
  }
  static ColumnRead read(const Statement& st, int i, std::optional<TaskPause>& v) {
    auto r = OptionalRecordJson<TaskPause>::read(st, i, v);
    // Only damage gets the substitute pause; a column that could not be read just passes on its
    // error. The error is returned in both cases so that the caller can report it. The time is
    // taken anew at each load, so paused_at keeps moving until the task is saved again.
    if (!r && r.error().damaged) v = TaskPause{.paused_at = utc_now(), .until = std::nullopt};
    return r;
  }
};

using EnvJson = RecordJson<std::map<std::string, std::string>, true>;

// These entries feed the SELECT list, the insert and update text, and the binding and reading of
// rows, so a field added here reaches all of them; the tasks table needs a column of the same
// name. A bad executor or schedule costs the whole task, as their warnings say, while a bad pause
// or failover list leaves the task in place with a fallback.
constexpr auto kTaskTable = table<Task>(
    "tasks", col<&Task::id, UuidText>("id").row_left_out(), col<&Task::project_id, OptionalUuidText>("project_id"),
    col<&Task::name>("name"),
    col<&Task::executor, RecordJson<TaskExecutor>>("executor").row_left_out().warns_as("skipping task: bad executor JSON"),
    col<&Task::working_dir>("working_dir"),
    col<&Task::schedule, RecordJson<TaskSchedule>>("schedule").row_left_out().warns_as("skipping task: bad schedule JSON"),
    col<&Task::status, TaskStatusText>("status"), col<&Task::created_at, OffsetTime>("created_at"),
    col<&Task::last_run_at, OptionalOffsetTime>("last_run_at"),
    col<&Task::next_run_at, OptionalOffsetTime>("next_run_at"),
    col<&Task::session_id, OptionalUuidText>("session_id"), col<&Task::last_exit_code, OptionalInt32>("last_exit_code"),
    col<&Task::env, EnvJson>("env"), col<&Task::timeout_seconds, OptionalCount<std::uint64_t>>("timeout_seconds"),
    col<&Task::max_retries, Count<std::uint32_t>>("max_retries"),
    col<&Task::retry_delay_seconds, Count<std::uint64_t>>("retry_delay_seconds"),
    col<&Task::notify_on_success>("notify_on_success"), col<&Task::notify_on_failure>("notify_on_failure"),
    col<&Task::pause, PauseJson>("pause").warns_as("bad task pause JSON, keeping the task paused"),
    col<&Task::run_as_user>("run_as_user"),
    col<&Task::failover_nodes, RecordJson<std::vector<Uuid>>>("failover_nodes")
        .warns_as("bad task failover JSON, running the task on this node only"),
    col<&Task::owner_epoch, Count<std::uint64_t>>("owner_epoch"));
using TaskSql = TableSql<kTaskTable>;

// Only the id is marked row_left_out here, whereas a task also depends on its executor and
// schedule. Damage in status or attempt falls back to the values their codecs set.
constexpr auto kTaskRunTable = table<TaskRun>(
    "task_runs", col<&TaskRun::id, UuidText>("id").row_left_out(), col<&TaskRun::task_id, UuidText>("task_id"),
    col<&TaskRun::session_id, OptionalUuidText>("session_id"), col<&TaskRun::attempt, AttemptNumber>("attempt"),
    col<&TaskRun::status, RunStatusText>("status"), col<&TaskRun::started_at, OffsetTime>("started_at"),
    col<&TaskRun::finished_at, OptionalOffsetTime>("finished_at"),
    col<&TaskRun::exit_code, OptionalInt32>("exit_code"), col<&TaskRun::output>("output"),
    col<&TaskRun::agent_id, OptionalUuidText>("agent_id"));
using TaskRunSql = TableSql<kTaskRunTable>;

}  // namespace

// These names are the stored form, and TaskStatusText::read compares against the same words as
// literals, so a rename has to cover both places and the rows already saved. The final return is
// reached only by a value outside the enum.
const char* task_status_name(TaskStatus s) {
  switch (s) {
    case TaskStatus::Pending: return "Pending";
    case TaskStatus::Running: return "Running";
    case TaskStatus::Completed: return "Completed";
    case TaskStatus::Failed: return "Failed";
    case TaskStatus::Cancelled: return "Cancelled";
  }
  return "Pending";
}

// 'Running', 'Interrupted', 'Failed' and 'TimedOut' are also written out in the SQL below.
// Renaming Failed here alone would let pruning delete failed runs, and renaming Running would make
// mark_interrupted_task_runs miss them.
const char* task_run_status_name(TaskRunStatus s) {
  switch (s) {
    case TaskRunStatus::Running: return "Running";
    case TaskRunStatus::Completed: return "Completed";
    case TaskRunStatus::Failed: return "Failed";
    case TaskRunStatus::TimedOut: return "TimedOut";
    case TaskRunStatus::Cancelled: return "Cancelled";
    case TaskRunStatus::Interrupted: return "Interrupted";
  }
  return "Failed";
}

namespace {
// One stored task; a damaged value is reported on the given log and falls back.
template <class Logger>
auto read_task_row(const Statement& st, const Logger& log) {
  return read_reported_row(st, kTaskTable, log);
}
}  // namespace

// The read step gives none for a row that is left out and the keep step drops it, so the list can
// be shorter than the table. The logged count is of the tasks kept, not of the rows read.
Result<std::vector<Task>> load_tasks(Database& db) {
  auto log = logger(kTasksTarget);
  log.debug("loading all tasks from database");
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  auto st = guard->conn().prepare(sql_join<"SELECT ", TaskSql::columns, " FROM tasks">);
  if (!st) return fail_with(st, "failed to prepare task load");
  std::vector<Task> out;
  auto read = [&](const Statement& s) { return read_task_row(s, log); };
  auto keep = [&](std::optional<Task> t) {
    if (t) out.push_back(std::move(*t));
  };
  if (auto r = load_readable_rows(*st, log, "task", "failed to query tasks", read, keep); !r)
    return pass_error(r);
  log.debug("loaded tasks from database", {daemon::kv("count", out.size())});
  return out;
}

namespace {

// A statement the scheduler's batches run once per row: kept prepared on the connection, since
// preparing the task upsert alone costs more than writing its row.
template <class Bind>
Result<void> run_cached(Connection& c, Sql sql, const char* context, Bind bind) {
  auto st = c.prepare_cached(sql);
  if (!st) return fail_with(st, context);
  // The statement may have served an earlier row, so the callback has to set every parameter and
  // not rely on a fresh statement.
  bind(*st);
  if (auto r = st->run(); !r) return fail_with(r, context);
  return {};
}

Result<void> save_task_on(Connection& c, const Task& t) {
  const std::string id = t.id.to_string();
  logger(kTasksTarget).debug("saving task to database", {daemon::kv("task_id", id)});
  // The upsert changes a known row in place. A REPLACE would delete the old row and insert a new
  // one, and anything tied to it by a cascading foreign key would go too.
  return run_cached(c, sql_join<TaskSql::insert, " ON CONFLICT(id) DO UPDATE SET ", TaskSql::update_set>,
                    "failed to save task", [&](Statement& s) { bind_row(s, kTaskTable, t); });
}

}  // namespace

Result<void> save_task(Database& db, const Task& t) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  return save_task_on(guard->conn(), t);
}

Result<void> delete_task(Database& db, const Uuid& id) {
  logger(kTasksTarget).debug("deleting task from database", {daemon::kv("task_id", id.to_string())});
  return run_locked(db.writer(), "DELETE FROM tasks WHERE id = ?1", "failed to delete task",
                    [&](Statement& s) { s.bind(1, id.to_string()); });
}

namespace {

// Leaves pruning to the caller, so that save_task_rows can put in several runs of a task before it
// prunes.
Result<void> insert_task_run_on(Connection& c, const TaskRun& run) {
  auto st = c.prepare(sql_join<TaskRunSql::replace>);
  if (!st) return fail_with(st, "failed to save task run");
  bind_row(*st, kTaskRunTable, run);
  if (auto r = st->run(); !r) return fail_with(r, "failed to save task run");
  return {};
}

// Keeps the task's 10 newest runs and every older failed or timed-out one.
Result<void> prune_task_runs_on(Connection& c, const std::string& task_id) {
  // The ten newest are counted over all statuses, failed ones included. With 13 runs whose 3
  // oldest are Completed, Failed and Completed, the two Completed ones go and 11 rows stay.
  auto prune = c.prepare_cached(
      "DELETE FROM task_runs WHERE task_id = ?1 AND status NOT IN ('Failed', 'TimedOut')"
      " AND id NOT IN (SELECT id FROM task_runs WHERE task_id = ?1 ORDER BY started_at DESC LIMIT ?2)");
  if (!prune) return fail_with(prune, "failed to prune task runs");
  prune->bind(1, task_id).bind(2, std::int64_t{10});
  if (auto r = prune->run(); !r) return fail_with(r, "failed to prune task runs");
  return {};
}

// Inserting first lets the new run count among the ten newest. A completed run saved late, with
// ten newer runs already stored, is removed again by its own prune.
Result<void> save_task_run_on(Connection& c, const TaskRun& run) {
  if (auto r = insert_task_run_on(c, run); !r) return r;
  return prune_task_runs_on(c, run.task_id.to_string());
}

}  // namespace

Result<void> save_task_run(Database& db, const TaskRun& run) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  return save_task_run_on(guard->conn(), run);
}

// The commit is reached only when every write succeeded; any error returns before it. The _on
// helpers are used because save_task and save_task_run would lock the writer again while this
// guard holds it. Tasks go in ahead of runs, so the row of a new task is there before its runs
// arrive.
Result<void> save_task_rows(Database& db, const std::vector<Task>& tasks, const std::vector<TaskRun>& runs) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  Connection& c = guard->conn();
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return fail_with(r, "failed to save task rows");
  for (const auto& t : tasks)
    if (auto r = save_task_on(c, t); !r) return r;
  // insert(id).second is true only the first time an id is seen: three runs of one task and two of
  // another lead to two prunes, not five.
  std::set<std::string> pruned;
  for (const auto& run : runs)
    if (auto r = insert_task_run_on(c, run); !r) return r;
  // Each task's runs are pruned once, after its new ones are in.
  for (const auto& run : runs)
    if (auto id = run.task_id.to_string(); pruned.insert(id).second)
      if (auto r = prune_task_runs_on(c, id); !r) return r;
  if (auto r = tx.commit(); !r) return fail_with(r, "failed to save task rows");
  return {};
}

// A task without runs and an unknown task id both give an empty list, not an error.
Result<std::vector<TaskRun>> load_task_runs(Database& db, const Uuid& task_id) {
  auto log = logger(kTasksTarget);
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  auto st = guard->conn().prepare(
      sql_join<"SELECT ", TaskRunSql::columns, " FROM task_runs WHERE task_id = ?1 ORDER BY started_at DESC">);
  if (!st) return fail_with(st, "failed to prepare task run load");
  st->bind(1, task_id.to_string());
  std::vector<TaskRun> out;
  auto read = [&](const Statement& s) { return read_reported_row(s, kTaskRunTable, log); };
  auto keep = [&](std::optional<TaskRun> r) {
    if (r) out.push_back(std::move(*r));
  };
  if (auto r = load_readable_rows(*st, log, "task_run", "failed to query task runs", read, keep); !r)
    return pass_error(r);
  return out;
}

// Unlike pruning, this also removes the failed and timed-out runs; the task's own row is not
// touched.
Result<void> clear_task_runs(Database& db, const Uuid& task_id) {
  return run_locked(db.writer(), "DELETE FROM task_runs WHERE task_id = ?1", "failed to clear task runs",
                    [&](Statement& s) { s.bind(1, task_id.to_string()); });
}

// The update cannot tell a leftover from a run in progress, so it has to come before this process
// starts runs of its own. Only the status changes: finished_at and exit_code stay as they were.
Result<std::uint64_t> mark_interrupted_task_runs(Database& db) {
  auto n = run_locked_counting(db.writer(), "UPDATE task_runs SET status = 'Interrupted' WHERE status = 'Running'",
                               "failed to mark interrupted task runs");
  if (!n) return pass_error(n);
  return static_cast<std::uint64_t>(*n);
}

// Accepting both statuses finds the run whether or not mark_interrupted_task_runs has been applied
// yet. The agent id is compared as given, so it must have the text form in which the agent_id
// column is saved. When the newest match is left out as unusable the result is none, since LIMIT 1
// fetches no older run to take its place.
Result<std::optional<TaskRun>> load_cut_agent_task_run(Database& db, std::string_view agent_id) {
  auto log = logger(kTasksTarget);
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  auto st = guard->conn().prepare(sql_join<"SELECT ", TaskRunSql::columns,
                                           " FROM task_runs WHERE agent_id = ?1 AND status IN ('Running', 'Interrupted')"
                                           " ORDER BY started_at DESC LIMIT 1">);
  if (!st) return fail_with(st, "failed to prepare task run load");
  st->bind(1, std::string(agent_id));
  std::optional<TaskRun> out;
  auto read = [&](const Statement& s) { return read_reported_row(s, kTaskRunTable, log); };
  auto keep = [&](std::optional<TaskRun> r) {
    if (r && !out) out = std::move(*r);
  };
  if (auto r = load_readable_rows(*st, log, "task_run", "failed to query task runs", read, keep); !r)
    return pass_error(r);
  return out;
}

}  // namespace wendro::db
