#pragma once
// Payloads of the task replies and events: task lists and changes, runs, moves between nodes
// and replica syncs.

#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "protocol/task/task.hpp"
#include "protocol/task/task_move.hpp"
#include "protocol/task/task_run.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct TaskCreated {
  Task task;
};
REC_DECLARE(TaskCreated)

struct TaskList {
  std::vector<Task> tasks;
};
REC_DECLARE(TaskList)

struct TaskUpdated {
  Task task;
};
REC_DECLARE(TaskUpdated)

struct TaskDeleted {
  Uuid task_id;
};
REC_DECLARE(TaskDeleted)

struct TaskRunList {
  Uuid task_id;
  std::vector<TaskRun> runs;  // newest first
  // The OS account the task runs as, named by the node that keeps it; none when it runs as
  // that daemon's own account or the node does not know the task.
  std::optional<std::string> account;
};
REC_DECLARE(TaskRunList)

// One node's answer to one step of a task move.
struct TaskMoveStepResult {
  Uuid operation_id;
  TaskMovePhase phase{};
  std::optional<TaskMoveBundle> bundle;  // what the source packed
  std::optional<Task> task;              // the task as activated on the target
};
REC_DECLARE(TaskMoveStepResult)

struct TaskMoved {
  Uuid operation_id;
  Task task;
};
REC_DECLARE(TaskMoved)

struct TaskMoveFailed {
  Uuid operation_id;
  Uuid task_id;
  std::string message;
  bool recoverable = false;  // the same operation id resumes from its recorded phase
};
REC_DECLARE(TaskMoveFailed)

struct TaskMoveAborted {
  Uuid operation_id;
  Uuid task_id;
};
REC_DECLARE(TaskMoveAborted)

struct TaskReplicaSynced {
  Uuid task_id;
  std::optional<TaskReplica> counter;  // the answering node's newer copy
};
REC_DECLARE(TaskReplicaSynced)

struct TaskRunUpdated {
  TaskRun run;
};
REC_DECLARE(TaskRunUpdated)

}  // namespace wendro::server_message
