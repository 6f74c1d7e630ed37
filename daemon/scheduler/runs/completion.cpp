// Every run ends here: its final status, the run stored, the retry decision, the task's state,
// the announcements, the notification a task asks for, and the task stored last. Agent runs
// come from their agent's end; shell runs from shell_run_completion.cpp.

#include "daemon/scheduler/schedule_times.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/scheduler/log.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

// Words for the log. The switch has no default, so compilers that check enum switches can point
// out a status added later; the last return covers values outside the enum.
const char* run_status_text(TaskRunStatus s) {
  switch (s) {
    case TaskRunStatus::Running: return "running";
    case TaskRunStatus::Completed: return "completed";
    case TaskRunStatus::Failed: return "failed";
    case TaskRunStatus::TimedOut: return "timed_out";
    case TaskRunStatus::Cancelled: return "cancelled";
    case TaskRunStatus::Interrupted: return "interrupted";
  }
  return "unknown";
}

const char* task_status_text(TaskStatus s) {
  switch (s) {
    case TaskStatus::Pending: return "pending";
    case TaskStatus::Running: return "running";
    case TaskStatus::Completed: return "completed";
    case TaskStatus::Failed: return "failed";
    case TaskStatus::Cancelled: return "cancelled";
  }
  return "unknown";
}

}  // namespace

// A task "backup" that failed with code 2 gives "backup failed (exit 2)"; an unnamed success
// without a code gives "Task succeeded".
std::string notification_body(const std::optional<std::string>& name, bool failed, std::optional<std::int32_t> exit_code) {
  std::string body = name.value_or("Task") + (failed ? " failed" : " succeeded");
  if (exit_code) body += " (exit " + std::to_string(*exit_code) + ")";
  return body;
}

// Looks the task up afresh after storing the run, because it may change or vanish during the
// await. Each mutex is taken in its own block and released before the next `co_await`, so no lock
// is held while the coroutine is suspended.
asio::awaitable<void> finish_task_run(const SchedulerHandle& s, const RunOutcome& outcome) {
  const Uuid task_id = outcome.run.task_id;
  bool cancelled = false;
  {
    std::lock_guard lock(s->tasks_mutex);
    auto found = s->tasks.find(task_id);
    // A cancel outranks the outcome reported, so a run that ends badly because it was stopped is
    // neither counted as failed nor retried. A task no longer in the table does not count as
    // cancelled.
    cancelled = found != s->tasks.end() && found->second.status == TaskStatus::Cancelled;
  }
  const TaskRunStatus status = cancelled ? TaskRunStatus::Cancelled : outcome.status;
  const bool failed = status == TaskRunStatus::Failed || status == TaskRunStatus::TimedOut;
  TaskRun run{.id = outcome.run.run_id,
              .task_id = task_id,
              .session_id = outcome.session_id,
              .attempt = outcome.run.attempt,
              .status = status,
              .started_at = outcome.run.started_at,
              .finished_at = s->now(),
              .exit_code = outcome.exit_code,
              .output = outcome.output,
              .agent_id = outcome.agent_id};
  // Comes before the lookup below, so the run is handed to storage even if its task has been
  // removed.
  co_await s->persist_task_run(run);
  std::uint32_t max_retries = 0;
  std::uint64_t retry_delay = 0;
  {
    std::lock_guard lock(s->tasks_mutex);
    auto found = s->tasks.find(task_id);
    // The task is gone: nothing is left to retry, announce or notify about.
    if (found == s->tasks.end()) co_return;
    max_retries = found->second.max_retries;
    retry_delay = found->second.retry_delay_seconds;
  }
  // With `max_retries` 2, failed attempts 1 and 2 are retried and attempt 3 is final.
  const bool will_retry = failed && !cancelled && run.attempt <= max_retries;
  auto updated = s->update_task(task_id, [&](Task& task) {
    task.last_exit_code = run.exit_code;
    task.session_id.reset();
    if (will_retry) {
      // Delays beyond the range of times are held at about 30 years: never, in practice.
      constexpr std::uint64_t kLongestDelay = 946'080'000;
      // The delay is capped while still unsigned, since a huge value could turn negative in the
      // cast and plan the retry in the past.
      task.next_run_at = add_seconds(s->now(), static_cast<std::int64_t>(std::min(retry_delay, kLongestDelay)));
      task.status = TaskStatus::Pending;
    } else if (task.status != TaskStatus::Cancelled) {
      // Only a one-shot is finished by its run. A recurring task goes back to Pending even after a
      // final failure, so one bad run does not end its schedule.
      if (std::holds_alternative<TaskSchedule::OneShot>(task.schedule.v))
        task.status = failed ? TaskStatus::Failed : TaskStatus::Completed;
      else
        task.status = TaskStatus::Pending;
    }
  });
  if (!updated) co_return;
  {
    std::lock_guard lock(s->attempts_mutex);
    // The attempt number is kept only while a retry is due; a final end erases it so that it does
    // not carry over to the next planned run.
    if (will_retry) s->attempts[task_id] = run.attempt;
    else s->attempts.erase(task_id);
  }
  scheduler_log().info("task run completed",
                       {kv("task_id", task_id.to_string()), kv("task_name", task_name_or_unnamed(updated->name)),
                        kv("exit_code", run.exit_code ? std::to_string(*run.exit_code) : std::string("none")),
                        kv("status", task_status_text(updated->status)), kv("run_status", run_status_text(status)),
                        kv("attempt", run.attempt), kv("will_retry", will_retry)});
  s->publish_task_change(*updated);
  s->wake();
  // Despite the name, this goes out only for a final failure; successes and failures still to be
  // retried send nothing.
  if (failed && !will_retry && !cancelled) s->run_finished.send({*updated, run});
  // Attempts that will be retried stay silent, so a task that fails once and then succeeds can
  // give only the success notification.
  if (!will_retry && !cancelled && (failed ? updated->notify_on_failure : updated->notify_on_success)) {
    s->record_durable_notification(failed ? "task_failure" : "task_success", failed ? "Task failed" : "Task succeeded",
                           notification_body(updated->name, failed, run.exit_code));
  }
  co_await s->persist_task_state(*updated);
}

asio::awaitable<void> finish_agent_task_run(const SchedulerHandle& s, const Uuid& agent_id,
                                            const std::optional<std::string>& output, bool failed) {
  std::optional<InFlightRun> run;
  {
    std::lock_guard lock(s->runs_mutex);
    auto found = s->agent_runs.find(agent_id);
    // Looking up and erasing happen under one lock, so a second end reported for the same agent
    // finds nothing and the run is completed once. Agents that have no entry here also leave at
    // this point.
    if (found == s->agent_runs.end()) co_return;
    // Copied before the erase, which destroys the entry `found` refers to.
    run = found->second;
    s->agent_runs.erase(found);
  }
  // An agent run carries no exit code or session id. `outcome` stays in this coroutine's frame, so
  // the reference passed on is valid for the whole await.
  const RunOutcome outcome{.run = *run,
                           .output = output ? std::optional<std::string>(output_tail(*output)) : std::nullopt,
                           .agent_id = agent_id,
                           .status = failed ? TaskRunStatus::Failed : TaskRunStatus::Completed};
  co_await complete_task_run(s, outcome);
}

}  // namespace wendro::daemon::scheduler
