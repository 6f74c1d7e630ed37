#pragma once
// db/tasks: the journal of task moves between nodes, and the failover copies of other nodes'
// tasks. Bundles, tasks and runs are the task scheduler's JSON records.

#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

enum class TaskMoveRole { Source, Target };
enum class TaskMovePhase { Prepared, Staged, Aborting, SourceCommitted, Activated, Complete, Aborted };

Result<TaskMovePhase> parse_task_move_phase(std::string_view text);
const char* task_move_phase_text(TaskMovePhase p);

struct TaskMoveJournalEntry {
  TaskMoveRole role = TaskMoveRole::Source;
  TaskMovePhase phase = TaskMovePhase::Prepared;
  json::Value bundle;
  std::optional<std::string> last_error;
};

// Writes the operation's entry; a reused operation id must keep the move's parameters.
Result<void> save_task_move(Database& db, const json::Value& bundle, TaskMoveRole role, TaskMovePhase phase,
                            const std::optional<std::string>& last_error);
Result<std::optional<TaskMoveJournalEntry>> load_task_move(Database& db, std::string_view operation_id);
// The task's newest unfinished move.
Result<std::optional<TaskMoveJournalEntry>> load_active_task_move(Database& db, std::string_view task_id);
Result<void> update_task_move_phase(Database& db, std::string_view operation_id, TaskMovePhase phase,
                                    const std::optional<std::string>& last_error);
// Moves the phase on when the current one is allowed; false when it is not.
Result<bool> claim_task_move_phase(Database& db, std::string_view operation_id, TaskMoveRole expected,
                                   const std::vector<TaskMovePhase>& allowed, TaskMovePhase next,
                                   const std::optional<std::string>& last_error);

struct StoredTaskReplica {
  json::Value task;  // carries "id"
  json::Value runs;  // array
  bool deleted = false;
  Timestamp updated_at;
};
Result<void> save_task_replica(Database& db, const StoredTaskReplica& replica);
Result<std::vector<StoredTaskReplica>> load_task_replicas(Database& db);
Result<void> delete_task_replica(Database& db, std::string_view task_id);

}  // namespace wendro::db
