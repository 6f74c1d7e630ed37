// The loop that starts task runs by time: each tick ends the pauses that ran out, warns once
// per task whose cron expression does not parse, starts the due tasks one after the other and
// sleeps until something can become due (at most 30 s, 1 s when something is already due),
// or until woken.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/scheduler/schedule_times.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/scheduler/log.hpp"
#include "util/cron/cron_expression.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> resume_ended_pauses(const SchedulerHandle& s, Timestamp now) {
  std::vector<Task> resumed;
  {
    std::lock_guard lock(s->tasks_mutex);
    for (auto& [id, task] : s->tasks)
      if (end_pause_if_over(task, now)) resumed.push_back(task);
  }
  for (const auto& task : resumed) {
    scheduler_log().info("task pause ended, resuming its schedule", {kv("task_id", task.id.to_string())});
    co_await s->persist_task_state(task);
    s->publish_task_change(task);
  }
}

// Under the table's lock: one warning per task until its expression parses or it is gone.
void warn_unparsable_cron(Scheduler& s) {
  std::set<Uuid> broken;
  std::vector<const Task*> fresh;
  for (const auto& [id, task] : s.tasks) {
    const auto* cron = std::get_if<TaskSchedule::Cron>(&task.schedule.v);
    if (cron && !CronExpression::parse(cron->expression)) broken.insert(id);
  }
  std::lock_guard lock(s.cron_warned_mutex);
  std::erase_if(s.cron_warned, [&](const Uuid& id) { return !broken.contains(id); });
  for (const auto& id : broken) {
    if (!s.cron_warned.insert(id).second) continue;
    const auto& task = s.tasks.at(id);
    scheduler_log().warn("cron task never fires: its expression does not parse",
                         {kv("task_id", id.to_string()), kv("task_name", task_name_or_unnamed(task.name)),
                          kv("expression", std::get<TaskSchedule::Cron>(task.schedule.v).expression), kv("hint", kCronHint)});
  }
}

}  // namespace

asio::awaitable<Clock::Duration> scheduler_tick(const SchedulerHandle& s) {
  const auto tick_start = s->clock().now_steady();
  scheduler_log().debug("scheduler tick");
  const Timestamp now = s->now();
  co_await resume_ended_pauses(s, now);
  // Runs whose session ends the listener never saw are finished here.
  co_await finish_lost_shell_runs(s);
  const bool grace_over = tick_start - s->created_at >= kFailoverGrace;
  std::vector<Uuid> ready;
  {
    std::lock_guard lock(s->tasks_mutex);
    warn_unparsable_cron(*s);
    for (const auto& [id, task] : s->tasks)
      if (task_is_ready(task, now, grace_over)) ready.push_back(id);
  }
  if (!ready.empty()) scheduler_log().debug("scheduler found tasks ready to run", {kv("count", ready.size())});
  ShellRunBatch batch;
  for (const auto& id : ready) {
    auto started = co_await start_task_run(s, id, true, &batch);
    if (!started)
      scheduler_log().warn("failed to run task", {kv("task_id", id.to_string()), kv("error", started.error().to_string())});
  }
  co_await launch_shell_runs(s, batch);
  const std::set<Uuid> started(ready.begin(), ready.end());
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(s->clock().now_steady() - tick_start).count();
  if (elapsed > 30) scheduler_log().warn("scheduler tick took longer than 30s", {kv("elapsed_secs", elapsed)});
  std::optional<Timestamp> next;
  {
    std::lock_guard lock(s->tasks_mutex);
    next = next_wake_at(s->tasks, started, now);
  }
  co_return std::chrono::duration_cast<Clock::Duration>(sleep_after_tick(next, now, s->now()));
}

asio::awaitable<void> scheduler_loop(const SchedulerHandle& s) {
  while (!s->stopped_) {
    auto sleep = co_await scheduler_tick(s);
    if (s->stopped_) break;
    (void)co_await sleep_until_wake(*s, sleep);
  }
}

}  // namespace wendro::daemon::scheduler
