// An agent run's start: the launcher, the agent that takes the turn, the run's record stored,
// the prompt, and the time-out watcher.
#include "daemon/scheduler/runs/start_steps.hpp"

#include "daemon/core/spawn_logged.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

std::optional<Uuid> newest_run_agent(const std::vector<TaskRun>& runs) {
  for (const auto& run : runs)
    if (run.agent_id) return run.agent_id;
  return std::nullopt;
}

}  // namespace

asio::awaitable<Result<void>> start_agent_run(const SchedulerHandle& s, const Task& task, const AgentTaskSpec& spec,
                                              std::uint32_t attempt, const std::optional<std::string>& run_as,
                                              const std::string& working_dir) {
  const Uuid run_id = Uuid::v4();
  const Timestamp started_at = s->now();
  const InFlightRun in_flight{.started_at = started_at, .run_id = run_id, .task_id = task.id, .attempt = attempt};
  co_await mark_task_running(s, task.id, started_at, std::nullopt);
  TaskRun running{.id = run_id, .task_id = task.id, .attempt = attempt, .status = TaskRunStatus::Running, .started_at = started_at};
  co_await s->persist_task_run(running);
  auto launcher = co_await s->wait_for_launcher(kLauncherWait);
  if (!launcher) {
    Error error{std::string(kNoLauncher)};
    co_await fail_task_run_start(s, error, in_flight, std::nullopt, std::nullopt);
    co_return std::unexpected(std::move(error));
  }
  std::optional<Uuid> continue_id;
  if (spec.continue_agent) {
    auto runs = co_await s->load_task_runs_or_empty(task.id);
    continue_id = newest_run_agent(runs);
  }
  AgentTaskRequest request{.task = task,
                           .spec = spec,
                           .working_dir = working_dir,
                           .run_as_user = run_as,
                           .run_id = run_id,
                           .continue_agent_id = continue_id};
  auto agent = co_await launcher->start_turn(request);
  if (!agent) {
    co_await fail_task_run_start(s, agent.error(), in_flight, std::nullopt, std::nullopt);
    co_return std::unexpected(std::move(agent.error()));
  }
  const Uuid agent_id = *agent;
  {
    std::lock_guard lock(s->runs_mutex);
    s->agent_runs[agent_id] = in_flight;
  }
  running.agent_id = agent_id;
  co_await s->persist_task_run(running);
  // The run, with its agent, is on disk before the turn begins: a crash during the turn then
  // leaves a run the restart ends and an agent turn it knows not to continue, rather than
  // work done a second time by a continuation or a run lost from the history.
  co_await store_barrier(s);
  auto delivered = co_await launcher->deliver_message(agent_id, spec.prompt);
  if (!delivered) {
    bool still_ours = false;
    {
      std::lock_guard lock(s->runs_mutex);
      auto found = s->agent_runs.find(agent_id);
      if (found != s->agent_runs.end() && found->second.run_id == run_id) {
        s->agent_runs.erase(found);
        still_ours = true;
      }
    }
    // Finished meanwhile by the agent side (a turn that ended at once): nothing more to record.
    if (still_ours) co_await fail_task_run_start(s, delivered.error(), in_flight, std::nullopt, agent_id);
    co_return std::unexpected(std::move(delivered.error()));
  }
  if (task.timeout_seconds && *task.timeout_seconds > 0) {
    const auto secs = *task.timeout_seconds;
    spawn_logged(s->deps().loop, "agent task run time-out", [s, launcher, secs, agent_id, run_id]() -> asio::awaitable<void> {
      co_await watch_agent_run_timeout(s, launcher, secs, agent_id, run_id);
    });
  }
  co_return Result<void>{};
}

}  // namespace wendro::daemon::scheduler
