// The task changing tools' readers: executors, schedules, folders, pause windows, the update a
// change becomes and the clipping of run output.

#include <gtest/gtest.h>

#include "client/mcp/tools/task_args.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::mcp {
namespace {

// Feeds small JSON argument texts to the task tools' readers and compares what comes back with an
// expected string. In the table tests, args parses the text, a reader turns it into a Result, and
// outcome flattens that Result so that values, absences and errors fit in one column. Name
// matching, directory checks and clipping take plain values and are called directly. The pause
// tests pass in a fixed current time, so their results don't depend on the clock.
json::Value args(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// The requires test separates a Result holding an optional from one holding a plain value. An
// empty optional prints as "none", which keeps "nothing was asked for" distinct from an error;
// otherwise the record's canonical JSON is compared, so field order in a row must be the sorted
// one.
template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return "error: " + r.error().to_string();
  if constexpr (requires { r->has_value(); }) return *r ? rec::to_canonical(**r) : "none";
  else return rec::to_canonical(*r);
}


TEST(TaskNameMatches, AsciiCaseOnlyAndTheWholeName) {
  wendro::Task t;
  EXPECT_FALSE(task_name_matches(t, ""));  // no name matches nothing
  t.name = "Nightly Backup";
  EXPECT_TRUE(task_name_matches(t, "nightly BACKUP"));
  EXPECT_FALSE(task_name_matches(t, "nightly backup "));
  // Ü and ü are multi-byte UTF-8 and lie outside ASCII, so case folding leaves them different.
  t.name = "Übung";
  EXPECT_FALSE(task_name_matches(t, "übung"));
}

// Blank text counts as not given, yet a key that needs prompt is refused by its presence: an empty
// agent beside a prompt falls back to claude, while an empty agent alone is an error. Agent names
// are case-sensitive.
TEST(ReadTaskExecutor, Table) {
  struct Case {
    std::string arguments, want;
  } cases[] = {
      {R"({"command": "  make test "})", R"({"command_line":"make test","kind":"shell"})"},
      {R"({"command": "   "})", "none"},
      {R"({"prompt": "p"})", R"({"continue_agent":false,"effort":null,"kind":"agent","model":null,"prompt":"p","provider":"claude"})"},
      {R"({"prompt": "p", "agent": "", "continue_agent": null})",
       R"({"continue_agent":false,"effort":null,"kind":"agent","model":null,"prompt":"p","provider":"claude"})"},
      {R"({"prompt": "p", "agent": "codex", "model": "m", "continue_agent": true})",
       R"({"continue_agent":true,"effort":null,"kind":"agent","model":"m","prompt":"p","provider":"codex"})"},
      {R"({"prompt": "p", "agent": "Claude"})", "error: agent must be claude, codex or opencode"},
      {R"({"prompt": "p", "continue_agent": "yes"})", "error: continue_agent must be true or false"},
      {R"({"prompt": "p", "command": "c"})", "error: pass command or prompt, not both"},
      {R"({"command": "c", "model": "m"})", "error: model needs prompt"},
      {R"({"agent": ""})", "error: agent needs prompt"},
      {R"({"command": 5})", "error: command must be a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_task_executor(args(c.arguments))), c.want) << c.arguments;
}

// The cron expression is not checked here: "cron:" passes with an empty expression. Zero,
// negative, empty and overflowing intervals share one message, so a number too big for the integer
// type is refused, not wrapped.
TEST(ParseScheduleText, Table) {
  const std::string interval_fault = "error: interval value must be a positive integer of seconds";
  struct Case {
    std::string text, want;
  } cases[] = {
      {"once", R"({"type":"one_shot"})"},
      {"cron:0_0_7_*_*_*", R"({"expression":"0 0 7 * * *","type":"cron"})"},
      {"cron:", R"({"expression":"","type":"cron"})"},
      {"interval:+30", R"({"seconds":30,"type":"interval"})"},
      {"interval:0", interval_fault},
      {"interval:-5", interval_fault},
      {"interval:", interval_fault},
      {"interval:99999999999999999999", interval_fault},
      {"ONCE", "error: invalid schedule 'ONCE': use 'once', 'cron:<expr>' (underscores as spaces), or 'interval:<secs>'"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_schedule_text(c.text)), c.want) << c.text;
}

// Unix, UNC and drive-letter forms are accepted whatever system the test runs on, and a bare "D:"
// is enough.
TEST(CheckAbsoluteDir, Table) {
  for (std::string dir : {"/srv", "\\\\server\\share", "C:\\work", "D:"}) EXPECT_TRUE(check_absolute_dir(dir)) << dir;
  for (std::string dir : {"", "work", "./work"})
    EXPECT_EQ(check_absolute_dir(dir).error().to_string(), "working_dir must be an absolute path") << dir;
}

TEST(ReadPauseWindow, Table) {
  // This instant is 2023-11-14T22:13:20 plus 5 ns. Ninety minutes add 5400 s, giving 23:43:20 with
  // the 5 ns kept, and an until equal to now is already in the past. In milliseconds
  // 153722867280913 minutes exceed the signed 64-bit maximum, while 153722867280912 still fit.
  const Timestamp now(1700000000, 5);
  struct Case {
    std::string arguments, want;
  } cases[] = {
      {R"({})", "none"},
      {R"({"until": "   "})", "none"},
      {R"({"minutes": 90})", "\"2023-11-14T23:43:20.000000005Z\""},
      {R"({"until": "2030-01-01T00:00:00+02:00"})", "\"2029-12-31T22:00:00Z\""},
      {R"({"minutes": 0, "until": "2030-01-01T00:00:00Z"})", "error: pass minutes or until, not both"},
      {R"({"minutes": 0})", "error: minutes must be at least 1"},
      {R"({"minutes": -5})", "error: minutes must be a whole number"},
      {R"({"minutes": 2.5})", "error: minutes must be a whole number"},
      {R"({"minutes": 153722867280913})", "error: minutes is too large"},
      {R"({"minutes": 153722867280912})", "error: minutes is too large"},  // past the latest instant
      {R"({"until": "2023-11-14T22:13:20.000000005Z"})", "error: until is in the past"},
      {R"({"until": 5})", "error: until must be a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_pause_window(args(c.arguments), now)), c.want) << c.arguments;
  // The rest of this message comes from the time parser, so just the prefix is pinned.
  auto bad = read_pause_window(args(R"({"until": "tomorrow"})"), now);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("until must be an RFC 3339 time: "));
}

// A timeout has three outcomes: untouched, cleared by 0, or set to a number. A blank name and the
// unsupported project_id both leave nothing to change, which is an error, so an empty update isn't
// returned for them.
TEST(BuildTaskUpdate, ChangesAndNothingToChange) {
  wendro::Task task;
  task.id = *Uuid::parse("aaaaaaaa-1111-4222-8333-000000000001");
  task.node_id = *Uuid::parse("BBBBBBBB-1111-4222-8333-000000000002");
  struct Case {
    std::string arguments, want;
  } cases[] = {
      {R"({"timeout_seconds": 0})", "timeout cleared"},
      {R"({"timeout_seconds": 30})", "timeout 30"},
      {R"({"name": "  "})", "error: nothing to change: pass command, prompt, working_dir, schedule, name or timeout_seconds"},
      {R"({"project_id": "x"})", "error: nothing to change: pass command, prompt, working_dir, schedule, name or timeout_seconds"},
      {R"({"working_dir": "D:"})", "dir D:"},
      {R"({"working_dir": "rel"})", "error: working_dir must be an absolute path"},
      {R"({"timeout_seconds": "30"})", "error: timeout_seconds must be a whole number"},
      {R"({"effort": "high"})", "error: effort needs prompt"},
  };
  for (const auto& c : cases) {
    auto update = build_task_update(task, args(c.arguments));
    // Stays empty when an update carries none of the fields tested below, which then matches no
    // row.
    std::string got;
    if (!update) got = "error: " + update.error().to_string();
    else if (update->timeout_seconds.state == rec::Patch<std::uint64_t>::State::cleared) got = "timeout cleared";
    else if (update->timeout_seconds.value) got = "timeout " + std::to_string(*update->timeout_seconds.value);
    else if (update->working_dir) got = "dir " + *update->working_dir;
    EXPECT_EQ(got, c.want) << c.arguments;
    if (update) {
      // The id was parsed from upper-case text; the update carries its lower-case form.
      EXPECT_EQ(update->node_id, "bbbbbbbb-1111-4222-8333-000000000002");
      EXPECT_FALSE(update->pause);
    }
  }
}

// Text exactly at the limit comes back unchanged. One character more drops the first one and adds
// the marker, whose own length is not counted against the limit.
TEST(ClipRunOutput, KeepsTheLastCharacters) {
  const std::string fits(3000, 'x');
  EXPECT_EQ(clip_run_output(fits, 3000), fits);
  EXPECT_EQ(clip_run_output("a" + fits, 3000), "[clipped] ..." + fits);
  EXPECT_EQ(clip_run_output("\xC3\xA9\xC3\xA9z", 2), "[clipped] ...\xC3\xA9z");  // a two-byte character counts once
  EXPECT_EQ(clip_run_output("\xC3\xA9\xC3\xA9z", 3), "\xC3\xA9\xC3\xA9z");
}

}  // namespace
}  // namespace wendro::client::mcp
