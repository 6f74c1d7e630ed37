// The task rules shared by the scheduler and the task requests.

#include <gtest/gtest.h>

#include "protocol/task/task_rules.hpp"

namespace wendro {
namespace {

// Parses an RFC 3339 literal and unwraps the result at once, so pass only text that is known to be
// well formed.
Timestamp at(std::string_view text) { return Timestamp::parse_rfc3339(text).value(); }

TEST(TaskRules, Schedules) {
  // Wraps the text without checking it, which lets a malformed expression such as "bad" reach
  // next_run_after directly.
  auto cron = [](std::string e) { return TaskSchedule{TaskSchedule::Cron{std::move(e)}}; };
  EXPECT_TRUE(parse_schedule(cron("0 0 2 * * *")));
  EXPECT_EQ(parse_schedule(cron("0 2 * * *")).error().message(),
            "invalid cron expression '0 2 * * *': use six fields with seconds first (sec min hour day-of-month month "
            "day-of-week), e.g. '0 0 2 * * *'");
  // Zero is refused and one second is the smallest interval accepted.
  EXPECT_EQ(parse_schedule(TaskSchedule{TaskSchedule::Interval{0}}).error().message(),
            "interval seconds must be greater than 0");
  EXPECT_TRUE(parse_schedule(TaskSchedule{TaskSchedule::Interval{1}}));
  EXPECT_TRUE(parse_schedule(TaskSchedule{TaskSchedule::OneShot{}}));

  // The two times differ by three hours, and only from has a fraction, so each result shows which
  // of them it was counted from.
  const Timestamp from = at("2025-01-01T00:00:00.5Z"), now = at("2025-01-01T03:00:00Z");
  // A one-shot task keeps its own time even when that is already past.
  EXPECT_EQ(next_run_after(TaskSchedule{TaskSchedule::OneShot{}}, from, now), from);
  // Interval runs count from the previous time, not from now: 00:00:00.5 plus 60 seconds is
  // 00:01:00.5, although now is 03:00.
  EXPECT_EQ(next_run_after(TaskSchedule{TaskSchedule::Interval{60}}, from, now), at("2025-01-01T00:01:00.5Z"));
  // An interval too large to add to the time gives no next run instead of a wrapped one.
  EXPECT_EQ(next_run_after(TaskSchedule{TaskSchedule::Interval{UINT64_MAX}}, from, now), std::nullopt);
  // Counting from 00:00 would give 02:00 on the same day, but that is before 03:00, so the run
  // moves to January 2.
  EXPECT_EQ(next_run_after(cron("0 0 2 * * *"), from, now), at("2025-01-02T02:00:00Z"));  // after now
  EXPECT_EQ(next_run_after(cron("bad"), from, now), std::nullopt);
}

TEST(TaskRules, RunAsAccounts) {
  // A null error marks an accepted input, whose result must equal kept; for a refused input kept
  // is not looked at.
  struct Case {
    std::optional<std::string> input;
    std::optional<std::string> kept;
    const char* error;
  };
  // Blank input counts as no user, and other names are trimmed. The bytes C2 85 are the control
  // character U+0085 in UTF-8, and the literal is split there so that the b is not read as another
  // hex digit. The limit counts characters, not bytes.
  const Case cases[] = {
      {std::nullopt, std::nullopt, nullptr},
      {"   ", std::nullopt, nullptr},
      {" builder ", "builder", nullptr},
      {"-x", std::nullopt, "run-as user '-x' cannot start with '-'"},
      {"a\tb", std::nullopt, "run-as user cannot contain control characters"},
      {"a\xC2\x85" "b", std::nullopt, "run-as user cannot contain control characters"},
      {std::string(256, 'a'), std::string(256, 'a'), nullptr},
      {std::string(257, 'a'), std::nullopt, "run-as user cannot exceed 256 characters"},
      {std::string(128, 'a') + "\xC3\xA9" + std::string(127, 'c'),
       std::string(128, 'a') + "\xC3\xA9" + std::string(127, 'c'), nullptr},  // 256 characters, 257 bytes
  };
  for (const Case& c : cases) {
    auto r = validate_run_as_user(c.input);
    if (c.error) {
      // Stops the test here on an unexpected success, before error() is read from a result that
      // has none.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.kept);
    }
  }

  // The capital B shows that account names are matched without regard to case.
  const std::vector<std::string> accounts{"root", "Builder"};
  EXPECT_TRUE(check_run_as_user("builder", accounts, "box"));
  EXPECT_EQ(check_run_as_user("ghost", accounts, "box").error().message(),
            "run-as user 'ghost' does not exist on box. Pick an account that exists on the task's node.");
  // An empty name is refused even when the account list holds an empty entry, and without a node
  // name the message says "this node".
  EXPECT_EQ(check_run_as_user("", {""}, std::nullopt).error().message(),
            "run-as user '' does not exist on this node. Pick an account that exists on the task's node.");
  EXPECT_TRUE(check_run_as_user("root"));  // read from this machine

  Project project;
  // The "*" entry applies to nodes with no usable entry of their own. The blank value for node-a
  // counts as missing, so node-a falls back to "*".
  project.run_as_users = {{"*", " svc-build "}, {"node-a", " "}, {"node-b", "b-user"}};
  const std::optional<std::string> none;
  // The order is the task's own value, the project's entry for the node, the project's "*", the
  // node default, then the daemon. Values are trimmed, and blank ones are passed over at each
  // step.
  EXPECT_EQ(resolve_named_value(" me ", &project, "node-b", "dflt"), (ResolvedRunAs{"me", RunAsSource::Task}));
  EXPECT_EQ(resolve_named_value(none, &project, "node-b", "dflt"), (ResolvedRunAs{"b-user", RunAsSource::Project}));
  EXPECT_EQ(resolve_named_value(none, &project, "node-a", "dflt"), (ResolvedRunAs{"svc-build", RunAsSource::Project}));
  EXPECT_EQ(resolve_named_value(none, nullptr, "node-a", " dflt"), (ResolvedRunAs{"dflt", RunAsSource::NodeDefault}));
  EXPECT_EQ(resolve_named_value(" ", nullptr, none, " "), (ResolvedRunAs{none, RunAsSource::Daemon}));
}

TEST(TaskRules, PauseAndResume) {
  const Timestamp now = at("2025-01-01T12:00:00Z");
  const TaskPauseChange resume{TaskPauseChange::Resume{}};
  // An end equal to now is already refused; it has to be strictly later.
  EXPECT_EQ(check_pause_until(TaskPauseChange{TaskPauseChange::Pause{now}}, now).error().message(),
            "pause end time must be in the future");
  // A pause without an end is open-ended and has no time to check.
  EXPECT_TRUE(check_pause_until(TaskPauseChange{TaskPauseChange::Pause{std::nullopt}}, now));
  EXPECT_TRUE(check_pause_until(resume, now));

  Task t;
  t.schedule.v = TaskSchedule::Cron{"0 0 2 * * *"};
  t.status = TaskStatus::Pending;
  apply_pause_change(t, TaskPauseChange{TaskPauseChange::Pause{at("2025-01-02T00:00:00Z")}}, now);
  EXPECT_EQ(t.pause, (TaskPause{now, at("2025-01-02T00:00:00Z")}));

  t.next_run_at = at("2025-01-01T02:00:00Z");  // fell due during the pause
  // Copied before the resume, so both tasks start paused with the same overdue run and differ only
  // in status.
  Task completed = t;
  completed.status = TaskStatus::Completed;
  apply_pause_change(t, resume, now);
  EXPECT_FALSE(t.pause);
  // Resuming a pending task replaces the overdue run: the first 02:00 after noon on January 1 is
  // on January 2.
  EXPECT_EQ(t.next_run_at, at("2025-01-02T02:00:00Z"));
  apply_pause_change(completed, resume, now);
  EXPECT_FALSE(completed.pause);
  // A completed task loses its pause but keeps its old run time, so resuming does not schedule it
  // again.
  EXPECT_EQ(completed.next_run_at, at("2025-01-01T02:00:00Z"));
}

TEST(TaskRules, RunEnvironmentCommandAndOutput) {
  Task t;
  t.id = Uuid::parse("5d9c7b1e-0a2f-4c3e-9b8d-7a6f5e4d3c2b").value();
  // The task's own variables may not replace the reserved ones; the forged id must give way to the
  // real one.
  t.env = {{"WENDRO_TASK_ID", "forged"}, {"A", "1"}};
  const Uuid run = Uuid::parse("00000000-0000-4000-8000-000000000001").value();
  // The whole map is compared, which also shows that no project variable is set while project_id
  // is empty.
  EXPECT_EQ(task_run_env(t, run), (std::map<std::string, std::string>{{"A", "1"},
                                                                      {"WENDRO_TASK_ID", t.id.to_string()},
                                                                      {"WENDRO_TASK_RUN_ID", run.to_string()}}));
  t.project_id = run;
  EXPECT_EQ(task_run_env(t, run).at("WENDRO_PROJECT_ID"), run.to_string());

  // The command stays one argument after -c, so the shell itself interprets the "&&".
  EXPECT_EQ(shell_command_for("make && make test"), (ShellCommand{"/bin/sh", {"-c", "make && make test"}}));

  const std::string exact(kTaskOutputLimit, 'x');
  EXPECT_EQ(tail_output(exact), exact);
  // 65,537 bytes whose cut falls inside "é": the tail starts after it.
  const std::string longer = "\xC3\xA9" + std::string(kTaskOutputLimit - 1, 'y');
  // Dropping one byte to meet the limit would leave the second byte of "é" at the front, so that
  // goes too and the tail is one byte under the limit.
  EXPECT_EQ(tail_output(longer), std::string(kTaskOutputLimit - 1, 'y'));

  auto runs = std::make_shared<InFlightRuns>();
  {
    // A claim records the key in the shared set and holds it while the guard lives; a second claim
    // on the same key gets nothing.
    auto guard = InFlightGuard::claim(runs, "task-1");
    ASSERT_TRUE(guard);
    EXPECT_FALSE(InFlightGuard::claim(runs, "task-1"));
    auto moved = std::move(*guard);
    // Destroying the moved-from guard must not release the key, since ownership has passed to
    // moved.
    guard.reset();
    EXPECT_TRUE(runs->keys.contains("task-1"));
  }
  // The key is released when moved goes out of scope at the end of the block.
  EXPECT_TRUE(runs->keys.empty());
}

}  // namespace
}  // namespace wendro
