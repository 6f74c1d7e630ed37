/*
 * Checks the JSON lines that record a shell command's start and result, and the text block built
 * from them for the agent. The helpers make their lines with the same writers the first test pins
 * down, so rendering is tested on the real format. A start and its result are joined by id, and
 * rendering takes the pairs that lie after the last user turn, at most five of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/shell_commands/shell_transcript.hpp"

namespace wendro::daemon::shell_commands {
namespace {

const Uuid kRun = *Uuid::parse("00000000-0000-4000-8000-000000000001");

// Zero padding to twelve digits keeps the text a valid UUID, which the callers need because they
// dereference the parse result unchecked. 1 gives an id ending in 000000000001, the same as kRun.
std::string fmt_id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// The number sets both the id and the time, so started(2, ...) and ended(2, ...) belong together,
// at 1002 and 2002.
std::string started(int n, std::string command) {
  return shell_entry_line(*Uuid::parse(fmt_id(n)), command, 1000 + n);
}
std::string ended(int n, ShellResult result) { return shell_result_line(*Uuid::parse(fmt_id(n)), result, 2000 + n); }

constexpr std::string_view kHead =
    "<wendro-shell>\nThe user ran these commands themselves in this agent's terminal (`!command`) since their last "
    "message, in the agent's workspace folder. Output is the terminal's text.\n\n";

TEST(ShellTranscript, Entries) {
  EXPECT_EQ(shell_entry_line(kRun, "ls -la", 1700000000000),
            R"({"at":1700000000000,"command":"ls -la","id":"00000000-0000-4000-8000-000000000001","type":"wendro_shell"})");
  // A code of -1 is a real value and is written as such, while a missing code or stop reason
  // becomes null. The timed_out reason is written as idle.
  EXPECT_EQ(shell_result_line(kRun, {.output = "a\nb", .code = -1, .truncated = true}, 5),
            R"({"at":5,"code":-1,"id":"00000000-0000-4000-8000-000000000001","output":"a\nb","stopped":null,"truncated":true,"type":"wendro_shell_result"})");
  EXPECT_EQ(shell_result_line(kRun, {.output = "", .stopped = StopReason::timed_out}, 5),
            R"({"at":5,"code":null,"id":"00000000-0000-4000-8000-000000000001","output":"","stopped":"idle","truncated":false,"type":"wendro_shell_result"})");
}

// In the long case 904 + 4096 = 5000 bytes are cut to the last 4096 and get the mark, although the
// result itself is not flagged truncated. In the user turn case the result of old comes after the
// turn but its start before it, so the pair is left out.
TEST(ShellTranscript, Blocks) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::optional<std::string> blocks;  // after the head, before the closing tag
  } cases[] = {
      {"an exit code", {started(1, "make"), ended(1, {.output = "built", .code = 0})}, "$ make\n(exit code 0)\nbuilt\n"},
      {"no code", {started(1, "x"), ended(1, {.output = "o"})}, "$ x\n(exit status unknown)\no\n"},
      {"idle whatever the code", {started(1, "x"), ended(1, {.output = "", .code = 3, .stopped = StopReason::timed_out})},
       "$ x\n(stopped after a long time without output or input)\n"},
      {"cancelled", {started(1, "x"), ended(1, {.output = "", .stopped = StopReason::cancelled})}, "$ x\n(stopped by the user)\n"},
      {"marked truncated", {started(1, "x"), ended(1, {.output = "end", .code = 0, .truncated = true})},
       "$ x\n(exit code 0)\n[earlier output left out]\nend\n"},
      {"long output keeps its end",
       {started(1, "x"), ended(1, {.output = std::string(904, 'a') + std::string(4096, 'b'), .code = 0})},
       "$ x\n(exit code 0)\n[earlier output left out]\n" + std::string(4096, 'b') + "\n"},
      {"only after the last user turn",
       {started(1, "old"), R"({"type":"wendro_user","text":"hi"})", ended(1, {.output = "", .code = 0}), started(2, "new"),
        ended(2, {.output = "", .code = 0})},
       "$ new\n(exit code 0)\n"},
      {"no result since the turn", {started(1, "x"), ended(1, {.code = 0}), R"({"type":"wendro_user"})", started(2, "y")},
       std::nullopt},
      {"agent lines and broken ones pass", {R"({"type":"assistant"})", "{\"wendro_ broken", started(1, "x"), ended(1, {.code = 1})},
       "$ x\n(exit code 1)\n"},
  };
  for (const auto& c : cases) {
    auto rendered = render_shell_results(c.lines);
    // Without a result to show there is no block at all, not a head with an empty body.
    if (!c.blocks) {
      EXPECT_FALSE(rendered) << c.name;
      continue;
    }
    ASSERT_TRUE(rendered) << c.name;
    EXPECT_EQ(*rendered, std::string(kHead) + *c.blocks + "</wendro-shell>") << c.name;
  }
}

TEST(ShellTranscript, TheLastFiveResults) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 6; ++i) {
    lines.push_back(started(i, "cmd" + std::to_string(i)));
    lines.push_back(ended(i, {.code = 0}));
  }
  auto rendered = render_shell_results(lines);
  ASSERT_TRUE(rendered);
  // Six results against a limit of five: the oldest goes and the order of the rest stays.
  EXPECT_EQ(rendered->find("$ cmd1\n"), std::string::npos);
  // Blocks are separated by an empty line, and a result without output adds no line of its own.
  EXPECT_NE(rendered->find("$ cmd2\n(exit code 0)\n\n$ cmd3\n"), std::string::npos) << *rendered;
  EXPECT_TRUE(rendered->ends_with("$ cmd6\n(exit code 0)\n</wendro-shell>"));
}

}  // namespace
}  // namespace wendro::daemon::shell_commands
