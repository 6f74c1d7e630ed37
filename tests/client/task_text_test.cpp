// What `wendro task` reads from its options before anything is sent, and the texts it prints.

#include <gtest/gtest.h>

#include "client/commands/tasks/move_commands.hpp"
#include "client/commands/tasks/text.hpp"

namespace wendro::client {
namespace {

// Checks both the parsed value and the exact refusal. Text that starts with interval: gets the
// message about the seconds, while text of an unknown form gets the one that lists the accepted
// forms.
TEST(TaskSchedule, Forms) {
  struct Case {
    std::string text;
    std::optional<TaskSchedule> want;  // none: refused with `error`
    std::string error = {};
  };
  const std::string bad_interval = "interval value must be a positive integer of seconds";
  auto invalid = [](const std::string& t) {
    return "invalid schedule '" + t + "': use 'once', 'cron:<expr>' (underscores as spaces), or 'interval:<secs>'";
  };
  // Underscores become spaces in a cron expression, so it can be typed without shell quoting. A
  // leading plus is allowed, but zero, a sign with a negative value, a trailing unit and a number
  // beyond 64 bits are all refused with one message. Matching is exact: neither the case nor a
  // leading space of "once" is forgiven.
  const std::vector<Case> cases = {
      {"once", TaskSchedule{TaskSchedule::OneShot{}}},
      {"cron:0_0_*_*_*_*", TaskSchedule{TaskSchedule::Cron{"0 0 * * * *"}}},
      {"interval:+30", TaskSchedule{TaskSchedule::Interval{30}}},
      {"interval:0", std::nullopt, bad_interval},
      {"interval:", std::nullopt, bad_interval},
      {"interval:-5", std::nullopt, bad_interval},
      {"interval:5s", std::nullopt, bad_interval},
      {"interval:99999999999999999999", std::nullopt, bad_interval},
      {"Once", std::nullopt, invalid("Once")},
      {" once", std::nullopt, invalid(" once")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_task_schedule(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(), c.error);
    }
  }
}

TEST(TaskDuration, Forms) {
  // 2h is 2 * 3600 = 7200, and 1w equals 7d at 7 * 86400 = 604800.
  const std::vector<std::pair<std::string, std::int64_t>> good = {{"2h", 7200}, {"+1w", 604800}, {"30s", 30}, {"7d", 604800}};
  // -1 is never a valid duration, so a refused text shows as a plain mismatch.
  for (const auto& [text, seconds] : good) EXPECT_EQ(parse_task_duration(text).value_or(-1), seconds) << text;
  // 99999999999999999 fits in 64 bits by itself, but times 604800 it does not, so the
  // multiplication must be checked as well as the digits. A bare number has no default unit, and
  // units are lowercase.
  for (std::string text : {"0s", "-5m", "5", "5x", "h", "", "99999999999999999w", "5H"}) {
    auto got = parse_task_duration(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().to_string(), "invalid duration '" + text + "': use a number with s, m, h, d or w, e.g. 2h");
  }
}

// The command and the prompt are alternatives, and the agent options make sense only beside a
// prompt.
TEST(TaskExecutor, FromOptions) {
  const std::string need_prompt = "--agent, --model, --effort and --continue-agent need --prompt";
  EXPECT_EQ(task_executor_from_options(std::string("make"), {})->v.index(), 0u);
  EXPECT_EQ(task_executor_from_options(std::nullopt, {}).error().to_string(), "give --cmd or --prompt");
  // An empty model still counts as given here, so the option is refused beside a command. With a
  // prompt, a blank model is accepted and means none.
  EXPECT_EQ(task_executor_from_options(std::string("make"), {.model = std::string("")}).error().to_string(), need_prompt);
  EXPECT_EQ(task_executor_from_options(std::nullopt, {.continue_agent = true}).error().to_string(), need_prompt);

  auto agent = task_executor_from_options(std::nullopt, {.prompt = std::string("fix it"),
                                                         .agent = std::string("codex"),
                                                         .model = std::string("  "),
                                                         .effort = std::string(" high")});
  ASSERT_TRUE(agent);
  const auto& spec = std::get<AgentTaskSpec>(agent->v);
  EXPECT_EQ(spec.provider, AgentProvider::Codex);
  EXPECT_EQ(spec.model, std::nullopt);  // blank: the provider's default
  EXPECT_EQ(spec.effort, " high");      // kept as typed
  // With no --agent the prompt goes to Claude.
  EXPECT_EQ(std::get<AgentTaskSpec>(task_executor_from_options(std::nullopt, {.prompt = std::string("p")})->v).provider,
            AgentProvider::Claude);
}

// Three outcomes need telling apart: an absent option leaves the account alone, a blank one
// removes it, and other text sets it. Blankness is judged after trimming, but the name is stored
// untrimmed.
TEST(TaskAccount, ClearableAccount) {
  EXPECT_EQ(parse_clearable_account(std::nullopt).kind, AccountChange::Kind::keep);
  EXPECT_EQ(parse_clearable_account(std::string("   ")).kind, AccountChange::Kind::clear);
  auto named = parse_clearable_account(std::string(" ops"));
  EXPECT_EQ(named.kind, AccountChange::Kind::set);
  EXPECT_EQ(named.name, " ops");
}

// A task with the fields the texts read; the rest default.
wendro::Task task(const std::string& id, TaskExecutor executor) {
  wendro::Task t;
  // The parse result is dereferenced unchecked, so callers must pass a well-formed UUID.
  t.id = *Uuid::parse(id);
  t.executor = std::move(executor);
  t.working_dir = "/srv/app";
  // This moment prints as 2026-09-21 14:13:20 UTC, which the expected texts rely on.
  t.created_at = Timestamp(1'790'000'000, 0);
  return t;
}
// The current time is passed into the text functions, so the results for pauses do not depend on
// when the tests run.
const Timestamp kNow(1'800'000'000, 0);
constexpr const char* kA = "aaaaaaaa-0000-0000-0000-000000000001";
constexpr const char* kB = "bbbbbbbb-0000-0000-0000-000000000002";

TEST(TaskTable, Rows) {
  // 31 characters is one more than the command column shows: 27 are kept and "..." brings it to
  // 30.
  auto shell = task(kA, TaskExecutor{TaskExecutor::Shell{std::string(31, 'x')}});
  // A schedule wider than its column is printed whole and pushes the rest of the row to the right,
  // whereas the account and command are cut.
  shell.schedule = TaskSchedule{TaskSchedule::Cron{"0 0 * * * * extra-wide-expr"}};
  shell.node_id = *Uuid::parse(kB);
  shell.pause = TaskPause{kNow, Timestamp(kNow.seconds() - 60, 0)};  // ended: the stored status shows
  // The 24-character name is cut to 13 characters plus "...", 16 in all.
  shell.resolved_run_as = ResolvedRunAs{std::string("a-very-long-account-name"), RunAsSource::Task};
  auto agent = task(kB, TaskExecutor{AgentTaskSpec{AgentProvider::OpenRouter, {}, {}, "summarise", false}});
  agent.pause = TaskPause{kNow, std::nullopt};
  // With no account name the table shows just a dash; the detail view spells out that the daemon's
  // account is used.
  agent.resolved_run_as = ResolvedRunAs{std::nullopt, RunAsSource::Daemon};

  const std::string header =
      "ID                                     STATUS     SCHEDULE             NODE         PROJECT      RUN AS           "
      "COMMAND\n";
  EXPECT_EQ(task_table_text({shell, agent}, std::nullopt, kNow),
            header +
                "aaaaaaaa-0000-0000-0000-000000000001   pending    cron:0 0 * * * * extra-wide-expr bbbbbbbb-000 -            "
                "a-very-long-a... " + std::string(27, 'x') + "...\n"
                "bbbbbbbb-0000-0000-0000-000000000002   paused     once                 -            -            -          "
                "      [agent] summarise\n");
  // An empty list without a node filter has its own wording, and no header is printed.
  EXPECT_EQ(task_table_text({}, std::nullopt, kNow), "No tasks.\n");
  // Filtered by the client: a node that owns none says so, even when others own tasks.
  EXPECT_EQ(task_table_text({shell, agent}, *Uuid::parse(kA), kNow), std::string("No tasks on node ") + kA + ".\n");
}

TEST(TaskDetail, Lines) {
  auto bare = task(kA, TaskExecutor{TaskExecutor::Shell{"make all"}});
  // Comparing the whole text also proves that unset fields such as name, pause, next run and exit
  // code print no line. The account is different: it prints a dash when unknown.
  EXPECT_EQ(task_detail_text(bare, kNow), std::string("ID:       ") + kA +
                                        "\nStatus:   pending\nDir:      /srv/app\nRuns as:  -\nCommand:  make all\n"
                                        "Schedule: once\nCreated:  2026-09-21 14:13:20 UTC\n");

  // 201 characters is just long enough to be cut, to 197 plus "..." making 200. The empty model
  // gives "(default model)" in the Agent line.
  auto full = task(kB, TaskExecutor{AgentTaskSpec{AgentProvider::Claude, {}, std::string("high"), std::string(201, 'p'), true}});
  full.name = "nightly";
  // This end lies before kNow, so the pause is already over; the Paused line is still expected,
  // with the stored end time.
  full.pause = TaskPause{kNow, Timestamp(1'792'483'200, 0)};
  full.failover_nodes = {*Uuid::parse(kA), *Uuid::parse(kB)};
  full.resolved_run_as = ResolvedRunAs{std::nullopt, RunAsSource::Daemon};
  full.schedule = TaskSchedule{TaskSchedule::Interval{60}};
  full.last_exit_code = -1;
  const std::string text = task_detail_text(full, kNow);
  // Each line is searched for separately, so their order is not checked here.
  for (std::string line : {"Name:     nightly\n", "Paused:   until 2026-10-20 08:00:00 UTC\n",
                           "Failover: aaaaaaaa-0000-0000-0000-000000000001, bbbbbbbb-0000-0000-0000-000000000002\n",
                           "Runs as:  daemon account (no Run as set)\n", "Agent:    claude (default model)\n",
                           "Effort:   high\n", "Chat:     continues the previous run's chat\n",
                           "Schedule: every 60s\n", "Exit:     -1\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  EXPECT_NE(text.find("Prompt:   " + std::string(197, 'p') + "...\n"), std::string::npos);
}

// A pause in force shows as the status, and the next run is the one the scheduler will make:
// none before a resume, else the stored time when it lies past the pause, or the first after
// the pause's end. A pause that ended, or a task that is not waiting, shows as stored.
TEST(TaskDetail, APausedTaskShowsWhenItRunsNext) {
  // An hour before kNow, so a stored next run at this time is already overdue.
  const Timestamp past(kNow.seconds() - 3600, 0);
  // Ten minutes after kNow, so a pause with this end is still in force.
  const Timestamp until(kNow.seconds() + 600, 0);
  struct Case {
    const char* name;
    TaskSchedule schedule;
    std::optional<TaskPause> pause;
    TaskStatus status;
    std::optional<Timestamp> next;
    std::string status_line, next_line;  // the next line empty: none printed
  };
  const TaskSchedule every_minute{TaskSchedule::Interval{60}};
  // With an overdue time, the interval task runs one period after the pause ends, at until + 60,
  // while the one-shot runs at until itself. A stored time of until + 5 is already past the pause
  // and is kept, not moved to until + 60. The running task prints no next run although one is
  // stored, and its pause does not replace the status.
  const std::vector<Case> cases{
      {"until resumed", every_minute, TaskPause{past, std::nullopt}, TaskStatus::Pending, past, "paused", "when resumed"},
      {"a past time, with an end", every_minute, TaskPause{past, until}, TaskStatus::Pending, past, "paused",
       format_utc_time(Timestamp(until.seconds() + 60, 0))},
      {"a one-shot, with an end", TaskSchedule{TaskSchedule::OneShot{}}, TaskPause{past, until}, TaskStatus::Pending, past,
       "paused", format_utc_time(until)},
      {"a time past the end", every_minute, TaskPause{past, until}, TaskStatus::Pending, Timestamp(until.seconds() + 5, 0),
       "paused", format_utc_time(Timestamp(until.seconds() + 5, 0))},
      {"an ended pause", every_minute, TaskPause{past, past}, TaskStatus::Pending, past, "pending", format_utc_time(past)},
      {"a running task", every_minute, TaskPause{past, std::nullopt}, TaskStatus::Running, past, "running", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = task(kA, TaskExecutor{TaskExecutor::Shell{"make"}});
    t.schedule = c.schedule;
    t.pause = c.pause;
    t.status = c.status;
    t.next_run_at = c.next;
    const auto text = task_detail_text(t, kNow);
    EXPECT_NE(text.find("Status:   " + c.status_line + "\n"), std::string::npos) << text;
    // An empty expectation needs its own branch: the label must be missing altogether, not merely
    // followed by other text.
    if (c.next_line.empty())
      EXPECT_EQ(text.find("Next run:"), std::string::npos) << text;
    else
      EXPECT_NE(text.find("Next run: " + c.next_line + "\n"), std::string::npos) << text;
  }
}

// The printed command is meant to be pasted into a shell, so a quote or backslash in the folder
// gets a backslash before it: "app"\x becomes \"app\"\\x. The folder is quoted even when it has
// nothing to escape, and --project appears only when a project is given.
TEST(TaskMove, RetryCommandQuotesTheFolder) {
  EXPECT_EQ(task_move_retry_command("T", "A", "B", "/srv/my \"app\"\\x", std::nullopt, "O"),
            R"(wendro task move T --from-node A --to-node B --working-dir "/srv/my \"app\"\\x" --operation-id O)");
  EXPECT_EQ(task_move_retry_command("T", "A", "B", "/srv", std::string("P"), "O"),
            R"(wendro task move T --from-node A --to-node B --working-dir "/srv" --project P --operation-id O)");
}

}  // namespace
}  // namespace wendro::client
