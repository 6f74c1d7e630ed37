#include "daemon/db/teams/tasks.hpp"

#include <set>

#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/log.hpp"
#include "daemon/db/engine/readable_rows.hpp"
#include "daemon/db/engine/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::db {

namespace {


std::optional<Uuid> uuid_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto id = Uuid::parse(*text);
  if (!id) return std::nullopt;
  return *id;
}

std::optional<std::string> id_text(const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

std::optional<Timestamp> time_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_time(*text);
}

TaskStatus read_task_status(std::string_view t) {
  if (t == "Completed") return TaskStatus::Completed;
  if (t == "Failed") return TaskStatus::Failed;
  if (t == "Cancelled") return TaskStatus::Cancelled;
  return TaskStatus::Pending;  // a run cannot still be going after a restart
}

TaskRunStatus read_run_status(std::string_view t) {
  if (t == "Running") return TaskRunStatus::Running;
  if (t == "Completed") return TaskRunStatus::Completed;
  if (t == "TimedOut") return TaskRunStatus::TimedOut;
  if (t == "Cancelled") return TaskRunStatus::Cancelled;
  if (t == "Interrupted") return TaskRunStatus::Interrupted;
  return TaskRunStatus::Failed;
}

Result<std::optional<std::int32_t>> opt_i32(const Statement& st, int i) {
  auto v = st.opt_integer(i);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::int32_t>();
  if (**v < INT32_MIN || **v > INT32_MAX)
    return failf("integral value ({}) out of range for column {}", **v, i);
  return std::optional<std::int32_t>(static_cast<std::int32_t>(**v));
}

std::map<std::string, std::string> read_env(const std::optional<std::string>& text) {
  std::map<std::string, std::string> env;
  if (!text) return env;
  auto v = json::parse(*text);
  if (!v || !v->is_object()) return env;
  for (const auto& m : v->as_object()) {
    if (!m.value.is_string()) return {};
    env[m.key] = m.value.as_string();
  }
  return env;
}

struct RawTaskRow {
  std::string id, executor, working_dir, schedule, status, created_at, failover_nodes;
  std::optional<std::string> project_id, name, last_run_at, next_run_at, session_id, env, pause, run_as_user;
  std::optional<std::int32_t> last_exit_code;
  std::optional<std::int64_t> timeout_seconds, max_retries, retry_delay_seconds;
  std::int64_t notify_on_success = 0, notify_on_failure = 0, owner_epoch = 0;
};

// The 22 columns of a task row, each with its strict type; the first that does not fit is
// the error.
Result<RawTaskRow> read_task_row(const Statement& st) {
  RawTaskRow r;
  auto read = read_columns(st, {&r.id, &r.project_id, &r.name, &r.executor, &r.working_dir, &r.schedule, &r.status,
                                &r.created_at, &r.last_run_at, &r.next_run_at, &r.session_id, &r.last_exit_code,
                                &r.env, &r.timeout_seconds, &r.max_retries, &r.retry_delay_seconds,
                                &r.notify_on_success, &r.notify_on_failure, &r.pause, &r.run_as_user,
                                &r.failover_nodes, &r.owner_epoch});
  if (!read) return std::unexpected(std::move(read.error()));
  return r;
}

struct RawTaskRunRow {
  std::string id, status, started_at;
  std::optional<std::string> session_id, finished_at, output, agent_id;
  std::int64_t attempt = 0;
  std::optional<std::int32_t> exit_code;
};

// Columns id, task_id, session_id, attempt, status, started_at, finished_at, exit_code, output,
// agent_id. Of several unreadable columns, the first in the order of the struct's members is
// the error.
Result<RawTaskRunRow> read_task_run_row(const Statement& st) {
  auto id = st.text(0), status = st.text(4), started = st.text(5);
  auto session = st.opt_text(2), finished = st.opt_text(6), output = st.opt_text(8), agent = st.opt_text(9);
  auto attempt = st.integer(3);
  auto code = opt_i32(st, 7);
  const Error* bad = !id ? &id.error() : !status ? &status.error() : !started ? &started.error()
                   : !session ? &session.error() : !finished ? &finished.error() : !output ? &output.error()
                   : !agent ? &agent.error() : !attempt ? &attempt.error() : !code ? &code.error() : nullptr;
  if (bad) return std::unexpected(*bad);
  return RawTaskRunRow{std::move(*id), std::move(*status), std::move(*started), std::move(*session),
                       std::move(*finished), std::move(*output), std::move(*agent), *attempt, *code};
}

}  // namespace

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

Result<std::vector<Task>> load_tasks(Database& db) {
  auto log = logger(kTasksTarget);
  log.debug("loading all tasks from database");
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  auto st = guard->conn().prepare(
      "SELECT id, project_id, name, executor, working_dir, schedule, status, created_at, last_run_at, next_run_at,"
      " session_id, last_exit_code, env, timeout_seconds, max_retries, retry_delay_seconds, notify_on_success,"
      " notify_on_failure, pause, run_as_user, failover_nodes, owner_epoch FROM tasks");
  if (!st) return fail_with(st, "failed to prepare task load");
  std::vector<Task> out;
  auto keep = [&](RawTaskRow raw) {
    Task t;
    auto id = Uuid::parse(raw.id);
    if (!id) return;
    t.id = *id;
    t.project_id = uuid_or_none(raw.project_id);
    auto executor = rec::read_text<TaskExecutor>(raw.executor);
    if (!executor) {
      log.warn("skipping task: bad executor JSON", {daemon::kv("task_id", t.id.to_string()), daemon::kv("error", executor.error().message())});
      return;
    }
    auto schedule = rec::read_text<TaskSchedule>(raw.schedule);
    if (!schedule) {
      log.warn("skipping task: bad schedule JSON", {daemon::kv("task_id", t.id.to_string()), daemon::kv("error", schedule.error().message())});
      return;
    }
    t.executor = std::move(*executor);
    t.schedule = std::move(*schedule);
    t.status = read_task_status(raw.status);
    t.created_at = parse_time(raw.created_at).value_or(utc_now());
    t.session_id = uuid_or_none(raw.session_id);
    t.env = read_env(raw.env);
    if (raw.pause) {
      if (auto pause = rec::read_text<TaskPause>(*raw.pause)) {
        t.pause = std::move(*pause);
      } else {
        log.warn("bad task pause JSON, keeping the task paused", {daemon::kv("task_id", t.id.to_string()), daemon::kv("error", pause.error().message())});
        t.pause = TaskPause{.paused_at = utc_now(), .until = std::nullopt};
      }
    }
    if (auto nodes = rec::read_text<std::vector<Uuid>>(raw.failover_nodes)) {
      t.failover_nodes = std::move(*nodes);
    } else {
      log.warn("bad task failover JSON, running the task on this node only", {daemon::kv("task_id", t.id.to_string()), daemon::kv("error", nodes.error().message())});
    }
    t.name = std::move(raw.name);
    t.working_dir = std::move(raw.working_dir);
    t.last_run_at = time_or_none(raw.last_run_at);
    t.next_run_at = time_or_none(raw.next_run_at);
    t.last_exit_code = raw.last_exit_code;
    if (raw.timeout_seconds) t.timeout_seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(*raw.timeout_seconds, 0));
    t.max_retries = raw.max_retries && *raw.max_retries > 0 ? static_cast<std::uint32_t>(*raw.max_retries) : 0;
    t.retry_delay_seconds =
        raw.retry_delay_seconds && *raw.retry_delay_seconds > 0 ? static_cast<std::uint64_t>(*raw.retry_delay_seconds) : 0;
    t.notify_on_success = raw.notify_on_success != 0;
    t.notify_on_failure = raw.notify_on_failure != 0;
    t.run_as_user = std::move(raw.run_as_user);
    t.owner_epoch = raw.owner_epoch > 0 ? static_cast<std::uint64_t>(raw.owner_epoch) : 0;
    out.push_back(std::move(t));
  };
  if (auto r = load_readable_rows(*st, log, "task", "failed to query tasks", read_task_row, keep); !r)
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
  bind(*st);
  if (auto r = st->run(); !r) return fail_with(r, context);
  return {};
}

Result<void> save_task_on(Connection& c, const Task& t) {
  const std::string id = t.id.to_string();
  logger(kTasksTarget).debug("saving task to database", {daemon::kv("task_id", id)});
  const std::string schedule_json = rec::to_json(t.schedule), executor_json = rec::to_json(t.executor);
  const std::string env_json = rec::to_json(t.env), nodes_json = rec::to_json(t.failover_nodes);
  std::optional<std::string> pause_json;
  if (t.pause) pause_json = rec::to_json(*t.pause);

  return run_cached(
      c,
      "INSERT INTO tasks (id, project_id, name, executor, working_dir, schedule, status, created_at, last_run_at,"
      " next_run_at, session_id, last_exit_code, env, timeout_seconds, max_retries, retry_delay_seconds,"
      " notify_on_success, notify_on_failure, pause, run_as_user, failover_nodes, owner_epoch)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)"
      " ON CONFLICT(id) DO UPDATE SET project_id = excluded.project_id, name = excluded.name,"
      " executor = excluded.executor, working_dir = excluded.working_dir, schedule = excluded.schedule,"
      " status = excluded.status, created_at = excluded.created_at, last_run_at = excluded.last_run_at,"
      " next_run_at = excluded.next_run_at, session_id = excluded.session_id,"
      " last_exit_code = excluded.last_exit_code, env = excluded.env, timeout_seconds = excluded.timeout_seconds,"
      " max_retries = excluded.max_retries, retry_delay_seconds = excluded.retry_delay_seconds,"
      " notify_on_success = excluded.notify_on_success, notify_on_failure = excluded.notify_on_failure,"
      " pause = excluded.pause, run_as_user = excluded.run_as_user, failover_nodes = excluded.failover_nodes,"
      " owner_epoch = excluded.owner_epoch",
      "failed to save task", [&](Statement& s) {
        s.bind(1, id).bind(2, id_text(t.project_id)).bind(3, t.name).bind(4, executor_json).bind(5, t.working_dir);
        s.bind(6, schedule_json).bind(7, task_status_name(t.status)).bind(8, format_time_offset(t.created_at));
        s.bind(9, format_optional_time_offset(t.last_run_at)).bind(10, format_optional_time_offset(t.next_run_at));
        s.bind(11, id_text(t.session_id));
        if (t.last_exit_code) s.bind(12, *t.last_exit_code);
        else s.bind_null(12);
        s.bind(13, env_json);
        if (t.timeout_seconds) s.bind(14, static_cast<std::int64_t>(*t.timeout_seconds));
        else s.bind_null(14);
        s.bind(15, static_cast<std::int64_t>(t.max_retries)).bind(16, static_cast<std::int64_t>(t.retry_delay_seconds));
        s.bind(17, t.notify_on_success ? 1 : 0).bind(18, t.notify_on_failure ? 1 : 0).bind(19, pause_json);
        s.bind(20, t.run_as_user).bind(21, nodes_json).bind(22, static_cast<std::int64_t>(t.owner_epoch));
      });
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

Result<void> insert_task_run_on(Connection& c, const TaskRun& run) {
  const std::string task_id = run.task_id.to_string();
  auto st = c.prepare_cached(
      "INSERT OR REPLACE INTO task_runs (id, task_id, session_id, attempt, status, started_at, finished_at,"
      " exit_code, output, agent_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!st) return fail_with(st, "failed to save task run");
  st->bind(1, run.id.to_string()).bind(2, task_id).bind(3, id_text(run.session_id)).bind(4, static_cast<std::int64_t>(run.attempt));
  st->bind(5, task_run_status_name(run.status)).bind(6, format_time_offset(run.started_at));
  st->bind(7, format_optional_time_offset(run.finished_at));
  if (run.exit_code) st->bind(8, *run.exit_code);
  else st->bind_null(8);
  st->bind(9, run.output).bind(10, id_text(run.agent_id));
  if (auto r = st->run(); !r) return fail_with(r, "failed to save task run");
  return {};
}

// Keeps the task's 10 newest runs and every older failed or timed-out one.
Result<void> prune_task_runs_on(Connection& c, const std::string& task_id) {
  auto prune = c.prepare_cached(
      "DELETE FROM task_runs WHERE task_id = ?1 AND status NOT IN ('Failed', 'TimedOut')"
      " AND id NOT IN (SELECT id FROM task_runs WHERE task_id = ?1 ORDER BY started_at DESC LIMIT ?2)");
  if (!prune) return fail_with(prune, "failed to prune task runs");
  prune->bind(1, task_id).bind(2, std::int64_t{10});
  if (auto r = prune->run(); !r) return fail_with(r, "failed to prune task runs");
  return {};
}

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

Result<void> save_task_rows(Database& db, const std::vector<Task>& tasks, const std::vector<TaskRun>& runs) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  Connection& c = guard->conn();
  Transaction tx(c);
  if (auto r = tx.begin(); !r) return fail_with(r, "failed to save task rows");
  for (const auto& t : tasks)
    if (auto r = save_task_on(c, t); !r) return r;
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

Result<std::vector<TaskRun>> load_task_runs(Database& db, const Uuid& task_id) {
  auto log = logger(kTasksTarget);
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  auto st = guard->conn().prepare(
      "SELECT id, task_id, session_id, attempt, status, started_at, finished_at, exit_code, output, agent_id"
      " FROM task_runs WHERE task_id = ?1 ORDER BY started_at DESC");
  if (!st) return fail_with(st, "failed to prepare task run load");
  st->bind(1, task_id.to_string());
  std::vector<TaskRun> out;
  auto keep = [&](RawTaskRunRow raw) {
    TaskRun r;
    auto run_id = Uuid::parse(raw.id);
    if (!run_id) return;
    r.id = *run_id;
    r.task_id = task_id;
    r.session_id = uuid_or_none(raw.session_id);
    r.attempt = raw.attempt < 1 ? 1 : static_cast<std::uint32_t>(raw.attempt);
    r.status = read_run_status(raw.status);
    r.started_at = parse_time(raw.started_at).value_or(utc_now());
    r.finished_at = time_or_none(raw.finished_at);
    r.exit_code = raw.exit_code;
    r.output = std::move(raw.output);
    r.agent_id = uuid_or_none(raw.agent_id);
    out.push_back(std::move(r));
  };
  if (auto r = load_readable_rows(*st, log, "task_run", "failed to query task runs", read_task_run_row, keep); !r)
    return pass_error(r);
  return out;
}

Result<void> clear_task_runs(Database& db, const Uuid& task_id) {
  return run_locked(db.writer(), "DELETE FROM task_runs WHERE task_id = ?1", "failed to clear task runs",
                    [&](Statement& s) { s.bind(1, task_id.to_string()); });
}

Result<std::uint64_t> mark_interrupted_task_runs(Database& db) {
  auto n = run_locked_counting(db.writer(), "UPDATE task_runs SET status = 'Interrupted' WHERE status = 'Running'",
                               "failed to mark interrupted task runs");
  if (!n) return pass_error(n);
  return static_cast<std::uint64_t>(*n);
}

}  // namespace wendro::db
