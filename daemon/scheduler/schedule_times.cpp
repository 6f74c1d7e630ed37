#include "daemon/scheduler/schedule_times.hpp"

#include <algorithm>
#include <chrono>

#include "protocol/task/task_rules.hpp"

namespace wendro::daemon::scheduler {

Timestamp add_seconds(Timestamp t, std::int64_t seconds) { return Timestamp(t.seconds() + seconds, t.nanos()); }

std::chrono::nanoseconds between(Timestamp from, Timestamp to) {
  return std::chrono::seconds(to.seconds() - from.seconds()) +
         std::chrono::nanoseconds(static_cast<std::int64_t>(to.nanos()) - static_cast<std::int64_t>(from.nanos()));
}

bool end_pause_if_over(Task& task, Timestamp now) {
  if (!task.pause || !task.pause->until || *task.pause->until > now) return false;
  task.pause.reset();
  if (task.status == TaskStatus::Pending && task.next_run_at && *task.next_run_at <= now)
    task.next_run_at = next_run_after(task.schedule, now, now);
  return true;
}

bool task_is_ready(const Task& task, Timestamp now, bool failover_grace_over) {
  if (task.status != TaskStatus::Pending) return false;
  if (task.pause && (!task.pause->until || *task.pause->until > now)) return false;
  if (task.next_run_at) {
    if (*task.next_run_at > now) return false;
  } else if (std::holds_alternative<TaskSchedule::Cron>(task.schedule.v)) {
    return false;
  }
  return task.failover_nodes.empty() || failover_grace_over;
}

std::optional<Timestamp> next_wake_at(const std::map<Uuid, Task>& tasks, const std::set<Uuid>& started, Timestamp now) {
  const Timestamp horizon = add_seconds(now, kHorizonSeconds);
  std::optional<Timestamp> earliest;
  auto consider = [&](Timestamp t) {
    if (!earliest || t < *earliest) earliest = t;
  };
  for (const auto& [id, task] : tasks) {
    if (task.pause) {
      if (!task.pause->until) continue;
      if (*task.pause->until > now) {
        consider(*task.pause->until);
        continue;
      }
    }
    if (task.status != TaskStatus::Pending) continue;
    const bool just_started = started.contains(id);
    if (task.next_run_at) {
      if (*task.next_run_at > now) consider(*task.next_run_at);
      else consider(just_started ? horizon : *task.next_run_at);
    } else if (!std::holds_alternative<TaskSchedule::Cron>(task.schedule.v)) {
      consider(just_started ? horizon : now);
    }
  }
  return earliest;
}

std::chrono::nanoseconds sleep_after_tick(const std::optional<Timestamp>& next_wake, Timestamp tick_now, Timestamp clock_now) {
  const std::chrono::nanoseconds longest = std::chrono::seconds(kHorizonSeconds);
  if (!next_wake) return longest;
  if (*next_wake <= tick_now) return std::chrono::seconds(1);
  auto wait = between(clock_now, *next_wake);
  return std::clamp(wait, std::chrono::nanoseconds(0), longest);
}

}  // namespace wendro::daemon::scheduler
