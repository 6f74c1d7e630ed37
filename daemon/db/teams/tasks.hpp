#pragma once
// db/tasks: the node's scheduled tasks and their runs.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "protocol/task/task_run.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::db {

// Tasks and runs are stored column by column; the executor, schedule, pause, env and
// failover nodes as their JSON forms. A task's `node_id` and `resolved_run_as` are not stored.

// The stored status texts ("Pending", "TimedOut", ...): the enumerator names.
const char* task_status_name(TaskStatus s);
const char* task_run_status_name(TaskRunStatus s);

// Every usable row; damaged rows are skipped or repaired with a warning.
Result<std::vector<Task>> load_tasks(Database& db);
// Inserts or rewrites the row in place (its runs stay).
Result<void> save_task(Database& db, const Task& task);
Result<void> delete_task(Database& db, const Uuid& id);
// Writes the run, then keeps the task's 10 newest runs and every older failed or timed-out one.
Result<void> save_task_run(Database& db, const TaskRun& run);
// Tasks, then runs, in one transaction: all or nothing.
Result<void> save_task_rows(Database& db, const std::vector<Task>& tasks, const std::vector<TaskRun>& runs);
// Newest first by start time.
Result<std::vector<TaskRun>> load_task_runs(Database& db, const Uuid& task_id);
Result<void> clear_task_runs(Database& db, const Uuid& task_id);
// Runs left "Running" by a previous process become "Interrupted"; rows changed.
Result<std::uint64_t> mark_interrupted_task_runs(Database& db);
// The newest run the agent carried that a previous process left unfinished ("Running" or
// "Interrupted"); none without one.
Result<std::optional<TaskRun>> load_cut_agent_task_run(Database& db, std::string_view agent_id);

}  // namespace wendro::db
