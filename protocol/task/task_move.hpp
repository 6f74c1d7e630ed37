#pragma once
// Moving a task to another node: the steps of one move, what the source hands the target and
// the phase a move has reached.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "protocol/task/task.hpp"
#include "protocol/task/task_run.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct TaskMoveBundle {
  Uuid operation_id;
  Uuid source_node_id;
  Uuid target_node_id;
  std::optional<Uuid> destination_project_id;
  std::string destination_working_dir;
  Task task;
  std::vector<TaskRun> runs;
  bool operator==(const TaskMoveBundle&) const = default;
};
REC_DECLARE(TaskMoveBundle)

// A move runs its steps in the order of the variants; `Abort` ends one that cannot complete.
struct TaskMoveStep {
  struct Prepare {
    Uuid operation_id;
    Uuid task_id;
    Uuid source_node_id;
    Uuid target_node_id;
    std::optional<Uuid> destination_project_id;
    std::string destination_working_dir;
    bool operator==(const Prepare&) const = default;
  };
  struct Stage {
    TaskMoveBundle bundle;
    bool operator==(const Stage&) const = default;
  };
  struct CommitSource {
    Uuid operation_id;
    bool operator==(const CommitSource&) const = default;
  };
  struct ActivateTarget {
    Uuid operation_id;
    bool operator==(const ActivateTarget&) const = default;
  };
  struct FinalizeSource {
    Uuid operation_id;
    bool operator==(const FinalizeSource&) const = default;
  };
  struct Abort {
    Uuid operation_id;
    std::string reason;
    bool operator==(const Abort&) const = default;
  };
  std::variant<Prepare, Stage, CommitSource, ActivateTarget, FinalizeSource, Abort> v;
  bool operator==(const TaskMoveStep&) const = default;
};
REC_DECLARE(TaskMoveStep::Prepare)
REC_DECLARE(TaskMoveStep::Stage)
REC_DECLARE(TaskMoveStep::CommitSource)
REC_DECLARE(TaskMoveStep::ActivateTarget)
REC_DECLARE(TaskMoveStep::FinalizeSource)
REC_DECLARE(TaskMoveStep::Abort)
REC_DECLARE(TaskMoveStep)

// `Complete` and `Aborted` are final; a move in any other phase is unfinished.
enum class TaskMovePhase : std::uint8_t { Prepared, Staged, Aborting, SourceCommitted, Activated, Complete, Aborted };
REC_DECLARE(TaskMovePhase)

}  // namespace wendro
