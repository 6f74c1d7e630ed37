#pragma once
// db/tasks: the node's scheduled tasks and their runs.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/database.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

enum class TaskStatus { Pending, Running, Completed, Failed, Cancelled };
enum class TaskRunStatus { Running, Completed, Failed, TimedOut, Cancelled, Interrupted };

// The stored form of a task. The executor, schedule and pause hold their records' JSON.
struct TaskRow {
  std::string id;
  std::optional<std::string> project_id;
  std::optional<std::string> name;
  std::string executor_json;
  std::string working_dir;
  std::string schedule_json;
  TaskStatus status = TaskStatus::Pending;
  Timestamp created_at;
  std::optional<Timestamp> last_run_at;
  std::optional<Timestamp> next_run_at;
  std::optional<std::string> session_id;
  std::optional<std::int32_t> last_exit_code;
  std::map<std::string, std::string> env;
  std::optional<std::uint64_t> timeout_seconds;
  std::uint32_t max_retries = 0;
  std::uint64_t retry_delay_seconds = 0;
  bool notify_on_success = false;
  bool notify_on_failure = false;
  std::optional<std::string> pause_json;  // {"paused_at": time, "until": time or null}
  std::optional<std::string> run_as_user;
  std::vector<std::string> failover_nodes;
  std::uint64_t owner_epoch = 0;

  bool operator==(const TaskRow&) const = default;
};

struct TaskRunRow {
  std::string id;
  std::string task_id;
  std::optional<std::string> session_id;
  std::uint32_t attempt = 1;
  TaskRunStatus status = TaskRunStatus::Running;
  Timestamp started_at;
  std::optional<Timestamp> finished_at;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> output;
  std::optional<std::string> agent_id;

  bool operator==(const TaskRunRow&) const = default;
};

const char* task_status_name(TaskStatus s);
const char* task_run_status_name(TaskRunStatus s);

// Every usable row; damaged rows are skipped or repaired with a warning.
Result<std::vector<TaskRow>> load_tasks(Database& db);
// Inserts or rewrites the row in place (its runs stay).
Result<void> save_task(Database& db, const TaskRow& task);
Result<void> delete_task(Database& db, std::string_view id);
// Writes the run, then keeps the task's 10 newest runs and every older failed or timed-out one.
Result<void> save_task_run(Database& db, const TaskRunRow& run);
// Newest first by start time.
Result<std::vector<TaskRunRow>> load_task_runs(Database& db, std::string_view task_id);
Result<void> clear_task_runs(Database& db, std::string_view task_id);
// Runs left "Running" by a previous process become "Interrupted"; rows changed.
Result<std::uint64_t> mark_interrupted_task_runs(Database& db);

}  // namespace wendro::db
