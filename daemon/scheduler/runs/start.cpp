// The one way a run begins: the start fence, the checks for a run in flight, the attempt
// number, the account and folder, then a hidden terminal session for a shell task or an agent
// turn for an agent task. A run that cannot start is recorded failed by `fail_run_start`.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/scheduler/runs/start_steps.hpp"
#include "daemon/scheduler/log.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::string run_working_dir(const Scheduler& s, const Task& task) {
  if (!trim(task.working_dir).empty() || !task.project_id) return task.working_dir;
  auto project = s.find_task_project(*task.project_id);
  if (project && !project->working_dir.empty()) return project->working_dir;
  return task.working_dir;
}

Result<std::optional<StartGuard>> begin_task_start(const SchedulerHandle& s, const Uuid& task_id) {
  std::lock_guard lock(s->fences_mutex);
  if (s->start_fences.contains(task_id)) return std::optional<StartGuard>{};
  if (auto move = s->active_moves.find(task_id); move != s->active_moves.end()) {
    s->start_fences[task_id] = MigrationFence{move->second};
    return std::optional<StartGuard>{};
  }
  const Uuid token = Uuid::v4();
  s->start_fences[task_id] = StartingFence{token};
  return std::optional<StartGuard>(StartGuard(s, task_id, token));
}

void clear_move_fence(Scheduler& s, const Uuid& task_id, const Uuid& operation_id) {
  std::lock_guard lock(s.fences_mutex);
  auto found = s.start_fences.find(task_id);
  if (found == s.start_fences.end()) return;
  if (const auto* m = std::get_if<MigrationFence>(&found->second); m && m->operation_id == operation_id) s.start_fences.erase(found);
}

asio::awaitable<Result<void>> start_task_run(const SchedulerHandle& s, const Uuid& task_id, bool agent_in_own_task,
                                             ShellRunBatch* batch) {
  auto fenced = begin_task_start(s, task_id);
  if (!fenced) co_return std::unexpected(std::move(fenced.error()));
  if (!*fenced) {
    scheduler_log().info("skipping run: task is starting or fenced for migration", {kv("task_id", task_id.to_string())});
    co_return Result<void>{};
  }
  StartGuard guard = std::move(**fenced);
  std::optional<Task> task;
  {
    std::lock_guard lock(s->tasks_mutex);
    auto found = s->tasks.find(task_id);
    if (found != s->tasks.end()) task = found->second;
  }
  if (!task) co_return Result<void>{};
  {
    std::lock_guard lock(s->runs_mutex);
    if (task->session_id && s->shell_runs.contains(*task->session_id)) {
      scheduler_log().info("skipping run: a run is already in flight for this task",
                           {kv("task_id", task_id.to_string()), kv("session_id", task->session_id->to_string())});
      co_return Result<void>{};
    }
    for (const auto& [agent, run] : s->agent_runs)
      if (run.task_id == task_id) {
        scheduler_log().info("skipping run: an agent run is already in flight for this task", {kv("task_id", task_id.to_string())});
        co_return Result<void>{};
      }
  }
  std::uint32_t attempt = 1;
  {
    std::lock_guard lock(s->attempts_mutex);
    if (auto found = s->attempts.find(task_id); found != s->attempts.end()) attempt = found->second + 1;
  }
  scheduler_log().info("running task", {kv("task_id", task_id.to_string()), kv("task_name", task_name_or_unnamed(task->name)),
                                        kv("attempt", attempt)});
  const auto run_as = s->resolve_task_run_as(task->run_as_user, task->project_id).user;
  const auto working_dir = run_working_dir(*s, *task);
  if (const auto* shell = std::get_if<TaskExecutor::Shell>(&task->executor.v)) {
    auto prepared = co_await prepare_shell_run(s, *task, shell->command_line, attempt, run_as, working_dir);
    if (batch) {
      prepared.guard = std::make_shared<StartGuard>(std::move(guard));
      batch->push_back(std::move(prepared));
      co_return Result<void>{};
    }
    co_await store_barrier(s);
    co_return co_await launch_shell_run(s, prepared);
  }
  const auto& spec = std::get<AgentTaskSpec>(task->executor.v);
  if (!agent_in_own_task && s->agent_task_launcher())
    co_return co_await start_agent_run(s, *task, spec, attempt, run_as, working_dir);
  // In a task of its own that holds the fence, so the other due tasks of this tick start on
  // time (also while the launcher is still missing: its wait runs there).
  auto held = std::make_shared<StartGuard>(std::move(guard));
  spawn_logged(s->deps().loop, "agent task run start",
               [s, held, task = *task, spec, attempt, run_as, working_dir]() -> asio::awaitable<void> {
                 auto started = co_await start_agent_run(s, task, spec, attempt, run_as, working_dir);
                 if (!started)
                   scheduler_log().warn("failed to run task",
                                        {kv("task_id", task.id.to_string()), kv("error", started.error().to_string())});
               });
  co_return Result<void>{};
}

asio::awaitable<Result<void>> run_task_now(const SchedulerHandle& s, const Uuid& task_id) {
  if (!s) co_return fail(std::string(kShuttingDown));
  auto start = [s, task_id]() -> asio::awaitable<Result<void>> { co_return co_await run_agent_task_turn(s, task_id); };
  co_return co_await asio::co_spawn(s->deps().loop, std::move(start), asio::use_awaitable);
}

asio::awaitable<void> mark_task_running(const SchedulerHandle& s, const Uuid& task_id, Timestamp started_at,
                                       const std::optional<Uuid>& session_id) {
  auto changed = s->update_task(task_id, [&](Task& task) {
    task.last_run_at = started_at;
    task.session_id = session_id;
    task.status = TaskStatus::Running;
    if (!std::holds_alternative<TaskSchedule::OneShot>(task.schedule.v))
      task.next_run_at = next_run_after(task.schedule, started_at, s->now());
  });
  if (!changed) co_return;
  co_await s->persist_task_state(*changed);
  s->publish_task_change(*changed);
}

asio::awaitable<void> fail_run_start(const SchedulerHandle& s, const Error& error, const InFlightRun& run,
                                     const std::optional<Uuid>& session_id, const std::optional<Uuid>& agent_id) {
  scheduler_log().warn("task run failed to start", {kv("task_id", run.task_id.to_string()), kv("error", error.to_string())});
  TaskRun failed{.id = run.run_id,
                 .task_id = run.task_id,
                 .session_id = session_id,
                 .attempt = run.attempt,
                 .status = TaskRunStatus::Failed,
                 .started_at = run.started_at,
                 .finished_at = s->now(),
                 .output = "failed to start task: " + error.to_string(),
                 .agent_id = agent_id};
  co_await s->persist_task_run(failed);
  {
    std::lock_guard lock(s->attempts_mutex);
    s->attempts.erase(run.task_id);
  }
  auto changed = s->update_task(run.task_id, [](Task& task) {
    task.session_id.reset();
    // A cancel that came meanwhile stands.
    if (task.status == TaskStatus::Cancelled) return;
    task.status = std::holds_alternative<TaskSchedule::OneShot>(task.schedule.v) ? TaskStatus::Failed : TaskStatus::Pending;
  });
  if (!changed) co_return;
  s->publish_task_change(*changed);
  s->run_finished.send({*changed, failed});
  s->wake();
  co_await s->persist_task_state(*changed);
}

}  // namespace wendro::daemon::scheduler
