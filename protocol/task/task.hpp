#pragma once
// A scheduled task: what it runs, when, its run policy, pause and the nodes standing by.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// The agent turn an agent task runs.
struct AgentTaskSpec {
  AgentProvider provider{};
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::string prompt;
  bool continue_agent = false;  // continue the task's earlier agent instead of a fresh one
  bool operator==(const AgentTaskSpec&) const = default;
};
REC_DECLARE(AgentTaskSpec)

// What a run does: a shell command line or an agent turn.
struct TaskExecutor {
  struct Shell {
    std::string command_line;
    bool operator==(const Shell&) const = default;
  };
  std::variant<Shell, AgentTaskSpec> v;
  bool operator==(const TaskExecutor&) const = default;
};
REC_DECLARE(TaskExecutor::Shell)
REC_DECLARE(TaskExecutor)

// When the task runs.
struct TaskSchedule {
  struct OneShot {
    bool operator==(const OneShot&) const = default;
  };
  struct Cron {
    std::string expression;
    bool operator==(const Cron&) const = default;
  };
  struct Interval {
    std::uint64_t seconds = 0;
    bool operator==(const Interval&) const = default;
  };
  std::variant<OneShot, Cron, Interval> v;
  bool operator==(const TaskSchedule&) const = default;
};
REC_DECLARE(TaskSchedule::Cron)
REC_DECLARE(TaskSchedule::Interval)
REC_DECLARE(TaskSchedule)

enum class TaskStatus : std::uint8_t { Pending, Running, Completed, Failed, Cancelled };
REC_DECLARE(TaskStatus)

struct TaskPause {
  Timestamp paused_at;
  std::optional<Timestamp> until;  // the pause ends by itself then
  bool operator==(const TaskPause&) const = default;
};
REC_DECLARE(TaskPause)

// A change of a task's pause carried by an update: pause (until an instant, or until resumed)
// or resume.
struct TaskPauseChange {
  struct Pause {
    std::optional<Timestamp> until;
    bool operator==(const Pause&) const = default;
  };
  struct Resume {
    bool operator==(const Resume&) const = default;
  };
  std::variant<Pause, Resume> v;
  bool operator==(const TaskPauseChange&) const = default;
};
REC_DECLARE(TaskPauseChange::Pause)
REC_DECLARE(TaskPauseChange)

// Where the user a task's runs use was taken from.
enum class RunAsSource : std::uint8_t { Task, Project, NodeDefault, Daemon };
REC_DECLARE(RunAsSource)

struct ResolvedRunAs {
  std::optional<std::string> user;
  RunAsSource source{};
  bool operator==(const ResolvedRunAs&) const = default;
};
REC_DECLARE(ResolvedRunAs)

struct Task {
  Uuid id;
  std::optional<Uuid> project_id;
  std::optional<Uuid> node_id;
  std::optional<std::string> name;
  TaskExecutor executor;
  std::string working_dir;
  TaskSchedule schedule;
  TaskStatus status{};
  Timestamp created_at;
  std::optional<Timestamp> last_run_at;
  std::optional<Timestamp> next_run_at;
  std::optional<Uuid> session_id;
  std::optional<std::int32_t> last_exit_code;
  std::map<std::string, std::string> env;
  std::optional<std::uint64_t> timeout_seconds;
  std::uint32_t max_retries = 0;
  std::uint64_t retry_delay_seconds = 0;
  bool notify_on_success = false;
  bool notify_on_failure = false;
  std::optional<TaskPause> pause;
  std::optional<std::string> run_as_user;
  std::optional<ResolvedRunAs> resolved_run_as;
  std::vector<Uuid> failover_nodes;
  std::uint64_t owner_epoch = 0;  // ownership generation across fail-over
  bool operator==(const Task&) const = default;
};
REC_DECLARE(Task)

}  // namespace wendro
