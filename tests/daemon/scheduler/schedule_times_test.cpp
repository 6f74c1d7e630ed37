// The loop's time rules as tables: cron times in UTC, readiness, the next wake and the sleep.

#include <gtest/gtest.h>

#include "daemon/scheduler/schedule_times.hpp"
#include "protocol/task/task_rules.hpp"

namespace wendro::daemon::scheduler {
namespace {

Timestamp at(const char* text) { return Timestamp::parse_rfc3339(text).value(); }

TaskSchedule cron(std::string e) { return TaskSchedule{TaskSchedule::Cron{std::move(e)}}; }
TaskSchedule every(std::uint64_t s) { return TaskSchedule{TaskSchedule::Interval{s}}; }
TaskSchedule once() { return TaskSchedule{TaskSchedule::OneShot{}}; }

TEST(SchedulerCron, NextTimesInUtc) {
  struct Case {
    const char* expression;
    const char* now;
    std::optional<const char*> next;
  };
  const Case cases[] = {
      {"0 0 2 * * *", "2026-03-10T01:59:59.5Z", "2026-03-10T02:00:00Z"},
      {"0 0 2 * * *", "2026-03-10T02:00:00.2Z", "2026-03-11T02:00:00Z"},
      {"0 0 2 * * *", "2026-03-10T02:00:00Z", "2026-03-11T02:00:00Z"},  // strictly after
      {"*/2 * * * * *", "2026-03-10T10:00:01.9Z", "2026-03-10T10:00:02Z"},
      {"30 15 9 * JAN-MAR MON-FRI", "2026-03-13T10:00:00Z", "2026-03-16T09:15:30Z"},  // Friday -> Monday
      {"0 0 0 1 1 * 2030", "2026-03-10T00:00:00Z", "2030-01-01T00:00:00Z"},
      {"0 0 0 1 1 * 2020", "2026-03-10T00:00:00Z", std::nullopt},  // a year in the past never fires
      {"0 0 0 30 FEB *", "2026-03-10T00:00:00Z", std::nullopt},
      {"0 0 2 * *", "2026-03-10T00:00:00Z", std::nullopt},  // five fields never parse
      {"not cron", "2026-03-10T00:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    auto next = next_run_after(cron(c.expression), at(c.now), at(c.now));
    if (c.next) {
      ASSERT_TRUE(next) << c.expression << " at " << c.now;
      EXPECT_EQ(next->to_rfc3339(), at(*c.next).to_rfc3339()) << c.expression << " at " << c.now;
    } else {
      EXPECT_FALSE(next) << c.expression << " at " << c.now << " gave " << next->to_rfc3339();
    }
  }
  // A five-field expression is refused with the six-field hint.
  auto refused = parse_schedule(cron("0 2 * * *"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), std::string("invalid cron expression '0 2 * * *': ") + std::string(kCronHint));
}

TEST(SchedulerTimes, Readiness) {
  const Timestamp now = at("2026-03-10T12:00:00Z");
  auto task = [](TaskSchedule s, std::optional<Timestamp> next) {
    Task t;
    t.schedule = std::move(s);
    t.next_run_at = next;
    return t;
  };
  struct Case {
    const char* what;
    Task task;
    bool grace_over;
    bool ready;
  };
  std::vector<Case> cases = {
      {"due one-shot", task(once(), now), false, true},
      {"one-shot without a time", task(once(), std::nullopt), false, true},
      {"interval without a time", task(every(5), std::nullopt), false, true},
      {"cron without a time", task(cron("* * * * * *"), std::nullopt), false, false},
      {"not yet due", task(every(5), add_seconds(now, 1)), false, false},
  };
  {
    Case c{"running", task(once(), now), false, false};
    c.task.status = TaskStatus::Running;
    cases.push_back(c);
  }
  {
    Case c{"paused until resumed", task(once(), now), false, false};
    c.task.pause = TaskPause{now, std::nullopt};
    cases.push_back(c);
  }
  {
    Case c{"paused until later", task(once(), now), false, false};
    c.task.pause = TaskPause{now, add_seconds(now, 10)};
    cases.push_back(c);
  }
  {
    Case c{"pause over", task(once(), now), false, true};
    c.task.pause = TaskPause{now, now};
    cases.push_back(c);
  }
  {
    Case c{"failover task in the grace", task(once(), now), false, false};
    c.task.failover_nodes = {Uuid::v4()};
    cases.push_back(c);
    c.what = "failover task after the grace";
    c.grace_over = true;
    c.ready = true;
    cases.push_back(c);
  }
  for (const auto& c : cases) EXPECT_EQ(task_is_ready(c.task, now, c.grace_over), c.ready) << c.what;
}

TEST(SchedulerTimes, NextWakeAndSleep) {
  const Timestamp now = at("2026-03-10T12:00:00Z");
  auto table = [](std::vector<Task> tasks) {
    std::map<Uuid, Task> m;
    for (auto& t : tasks) {
      t.id = Uuid::v4();
      m[t.id] = t;
    }
    return m;
  };
  auto with = [](TaskSchedule s, std::optional<Timestamp> next) {
    Task t;
    t.schedule = std::move(s);
    t.next_run_at = next;
    return t;
  };
  // Empty: nothing to wake for, the loop sleeps 30 s.
  EXPECT_FALSE(next_wake_at({}, {}, now));
  EXPECT_EQ(sleep_after_tick(std::nullopt, now, now), std::chrono::seconds(30));
  // 2.5 s ahead sleeps 2.5 s; five minutes ahead sleeps 30 s.
  auto soon = table({with(every(5), Timestamp(now.seconds() + 2, 500'000'000))});
  EXPECT_EQ(sleep_after_tick(next_wake_at(soon, {}, now), now, now), std::chrono::milliseconds(2500));
  auto later = table({with(every(5), add_seconds(now, 300))});
  EXPECT_EQ(sleep_after_tick(next_wake_at(later, {}, now), now, now), std::chrono::seconds(30));
  // A due task wakes the loop after 1 s, unless it was just started: then the horizon.
  auto due = table({with(once(), now)});
  EXPECT_EQ(sleep_after_tick(next_wake_at(due, {}, now), now, now), std::chrono::seconds(1));
  std::set<Uuid> started{due.begin()->first};
  EXPECT_EQ(next_wake_at(due, started, now), add_seconds(now, 30));
  // A pause with an end wakes at the end; one without never; a cron task without a time never.
  Task paused = with(once(), now);
  paused.pause = TaskPause{now, add_seconds(now, 10)};
  EXPECT_EQ(next_wake_at(table({paused}), {}, now), add_seconds(now, 10));
  paused.pause->until.reset();
  EXPECT_FALSE(next_wake_at(table({paused, with(cron("* * * * * *"), std::nullopt)}), {}, now));
  // A late clock reading never gives a negative sleep.
  EXPECT_EQ(sleep_after_tick(add_seconds(now, 1), now, add_seconds(now, 2)), std::chrono::seconds(0));
}

TEST(SchedulerTimes, PauseEndSkipsMissedRuns) {
  const Timestamp now = at("2026-03-10T12:00:00Z");
  Task t;
  t.schedule = every(60);
  t.next_run_at = add_seconds(now, -600);  // missed while paused
  t.pause = TaskPause{add_seconds(now, -900), add_seconds(now, -1)};
  ASSERT_TRUE(end_pause_if_over(t, now));
  EXPECT_FALSE(t.pause);
  EXPECT_EQ(t.next_run_at, add_seconds(now, 60));  // planned from now, not caught up
  // A pause that has not ended stays.
  t.pause = TaskPause{now, add_seconds(now, 5)};
  EXPECT_FALSE(end_pause_if_over(t, now));
  EXPECT_TRUE(t.pause);
}

}  // namespace
}  // namespace wendro::daemon::scheduler
