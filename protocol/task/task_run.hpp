#pragma once
// One run of a task, and a task with its runs as fail-over hands it from node to node.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "protocol/task/task.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class TaskRunStatus : std::uint8_t { Running, Completed, Failed, TimedOut, Cancelled, Interrupted };
REC_DECLARE(TaskRunStatus)

struct TaskRun {
  Uuid id;
  Uuid task_id;
  std::optional<Uuid> session_id;
  std::uint32_t attempt = 0;
  TaskRunStatus status{};
  Timestamp started_at;
  std::optional<Timestamp> finished_at;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> output;
  std::optional<Uuid> agent_id;  // the agent that carried an agent run
  bool operator==(const TaskRun&) const = default;
};
REC_DECLARE(TaskRun)

struct TaskReplica {
  Task task;
  std::vector<TaskRun> runs;
  bool deleted = false;
  bool operator==(const TaskReplica&) const = default;
};
REC_DECLARE(TaskReplica)

}  // namespace wendro
