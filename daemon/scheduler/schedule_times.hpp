#pragma once
// The time rules of the scheduler loop, pure over a copy of the task table: which pauses ran
// out, which tasks are due, and when the loop must wake next.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "protocol/task/task.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::scheduler {

inline constexpr std::int64_t kHorizonSeconds = 30;

// Ends the task's pause when its `until` is not after `now`; a pending task whose run fell due
// meanwhile is planned again from `now`, so missed runs are skipped. True when it changed.
bool end_pause_if_over(Task& task, Timestamp now);

// Pending, not held by a pause, due (or a one-shot or interval with no time yet), and, for a
// task with failover nodes, only once the fail-over grace after start-up has passed.
bool task_is_ready(const Task& task, Timestamp now, bool failover_grace_over);

// The earliest instant something can become due within 30 s of `now`; tasks in `started`
// that are still due count as the horizon, so a just-started task does not spin the loop.
std::optional<Timestamp> next_wake_at(const std::map<Uuid, Task>& tasks, const std::set<Uuid>& started, Timestamp now);

// The sleep after a tick: 30 s with nothing planned, 1 s when something is already due,
// otherwise up to the next wake (measured from `clock_now`), never more than 30 s.
std::chrono::nanoseconds sleep_after_tick(const std::optional<Timestamp>& next_wake, Timestamp tick_now, Timestamp clock_now);

Timestamp add_seconds(Timestamp t, std::int64_t seconds);
std::chrono::nanoseconds between(Timestamp from, Timestamp to);

}  // namespace wendro::daemon::scheduler
