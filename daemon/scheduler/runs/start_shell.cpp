// A shell run's start: its record and in-flight entry, then its hidden terminal session once
// the record is stored, with its time-out watcher.
#include "daemon/scheduler/runs/start_steps.hpp"

#include "daemon/core/spawn_logged.hpp"
#include "daemon/scheduler/log.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

asio::awaitable<PreparedShellRun> prepare_shell_run(const SchedulerHandle& s, const Task& task, const std::string& command_line,
                                                    std::uint32_t attempt, const std::optional<std::string>& run_as,
                                                    const std::string& working_dir) {
  const Uuid session_id = Uuid::v4();
  const Uuid run_id = Uuid::v4();
  const Timestamp started_at = s->now();
  const InFlightRun in_flight{.started_at = started_at, .run_id = run_id, .task_id = task.id, .attempt = attempt};
  co_await mark_task_running(s, task.id, started_at, session_id);
  // No temporary shares a full expression with co_await: GCC 12 can destroy it twice.
  const TaskRun running{.id = run_id,
                        .task_id = task.id,
                        .session_id = session_id,
                        .attempt = attempt,
                        .status = TaskRunStatus::Running,
                        .started_at = started_at};
  co_await s->persist_task_run(running);
  // The entry exists before the session does, so a session that ends at once still finds its run.
  {
    std::lock_guard lock(s->runs_mutex);
    s->shell_runs[session_id] = in_flight;
    s->starting_sessions.insert(session_id);
  }
  co_return PreparedShellRun{.spec = ShellRunSpec{.session_id = session_id,
                                                  .name = task.name,
                                                  .command = shell_command_for(command_line),
                                                  .env = task_run_env(task, run_id),
                                                  .working_dir = working_dir,
                                                  .run_as_user = run_as},
                             .run = in_flight,
                             .timeout_seconds = task.timeout_seconds};
}

asio::awaitable<Result<void>> launch_shell_run(const SchedulerHandle& s, const PreparedShellRun& prepared) {
  const Uuid session_id = prepared.spec.session_id;
  auto created = co_await s->deps().sessions->start(prepared.spec);
  {
    std::lock_guard lock(s->runs_mutex);
    s->starting_sessions.erase(session_id);
    if (!created) s->shell_runs.erase(session_id);
  }
  if (!created) {
    co_await fail_task_run_start(s, created.error(), prepared.run, session_id, std::nullopt);
    co_return std::unexpected(std::move(created.error()));
  }
  // A cancel that came while the session was being made found nothing to kill: the run ends
  // here, and the session's end finishes it as cancelled.
  bool cancelled = false;
  {
    std::lock_guard lock(s->tasks_mutex);
    const auto found = s->tasks.find(prepared.run.task_id);
    cancelled = found != s->tasks.end() && found->second.status == TaskStatus::Cancelled;
  }
  if (cancelled) {
    co_await s->deps().sessions->kill(session_id);
    co_return Result<void>{};
  }
  if (prepared.timeout_seconds && *prepared.timeout_seconds > 0) {
    const auto secs = *prepared.timeout_seconds;
    spawn_logged(s->deps().loop, "task run time-out", [s, secs, session_id, task_id = prepared.run.task_id]() -> asio::awaitable<void> {
      co_await watch_session_run_timeout(s, secs, session_id, task_id);
    });
  }
  co_return Result<void>{};
}

asio::awaitable<void> store_barrier(const SchedulerHandle& s) {
  if (const auto& store = s->store()) (void)co_await store->run([](db::Database&) { return 0; });
}

asio::awaitable<void> launch_shell_runs(const SchedulerHandle& s, ShellRunBatch& batch) {
  if (batch.empty()) co_return;
  co_await store_barrier(s);
  for (auto& prepared : batch) {
    auto started = co_await launch_shell_run(s, prepared);
    if (!started)
      scheduler_log().warn("failed to run task",
                           {kv("task_id", prepared.run.task_id.to_string()), kv("error", started.error().to_string())});
    prepared.guard.reset();
  }
  batch.clear();
}

}  // namespace wendro::daemon::scheduler
