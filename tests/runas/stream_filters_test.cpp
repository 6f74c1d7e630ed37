// The relay's stream filters: escape sequences held whole on the way in, mode sequences kept
// whole on the way out, the win32 input mode taken out.

#include <gtest/gtest.h>

#include "runas/stream_filters.hpp"

namespace wendro::runas {
namespace {

const auto nothing_waiting = [] { return false; };
const auto more_waiting = [] { return true; };

TEST(SplitEscapeTail, HoldsAnIncompleteSequenceAndSendsTheRest) {
  const struct {
    const char* held;
    const char* fresh;
    const char* send;
    const char* keep;
  } cases[] = {
      {"", "\x1b[A", "\x1b[A", ""},
      {"", "x\x1b", "x", "\x1b"},
      {"\x1b", "[A", "\x1b[A", ""},
      {"", "\x1b[1;5", "", "\x1b[1;5"},
      {"", "\x1bO", "", "\x1bO"},
      {"", "\x1bOP", "\x1bOP", ""},
      {"", "\x1b]0;title\x07", "\x1b]0;title\x07", ""},
      {"", "\x1b]0;title\x1b\\", "\x1b]0;title\x1b\\", ""},
      // Another ESC ends a string sequence before it, and starts the next sequence.
      {"", "\x1b]0;title\x1b[A", "\x1b]0;title\x1b[A", ""},
      {"", "\x1b]0;ti", "", "\x1b]0;ti"},
      {"\x1b]0;ti", "tle\x07", "\x1b]0;title\x07", ""},
      {"", "\x1b]0;t\x1b", "", "\x1b]0;t\x1b"},
      {"", "\x1bx", "\x1bx", ""},  // Alt+x
      {"", "ab\x1b[2", "ab", "\x1b[2"},
      // A byte outside the final range ends a control sequence without belonging to it.
      {"", "\x1b[1\x01z", "\x1b[1\x01z", ""},
  };
  for (const auto& c : cases) {
    EscapeSplit s = split_escape_tail(c.held, c.fresh, more_waiting);
    EXPECT_EQ(s.send, c.send) << c.held << "|" << c.fresh;
    EXPECT_EQ(s.held, c.keep) << c.held << "|" << c.fresh;
  }
}

TEST(SplitEscapeTail, ALoneEscapeWithNothingWaitingIsTheEscapeKey) {
  EscapeSplit alone = split_escape_tail("", "\x1b", nothing_waiting);
  EXPECT_EQ(alone.send, "\x1b");
  EXPECT_EQ(alone.held, "");
  EscapeSplit more = split_escape_tail("", "\x1b", more_waiting);
  EXPECT_EQ(more.send, "");
  EXPECT_EQ(more.held, "\x1b");
}

TEST(FilterConsoleOutput, DropsTheWin32InputModeOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\x1b[?9001h", ""},
      {"a\x1b[?1004;9001hb", "a\x1b[?1004hb"},
      {"\x1b[?9001;1h", "\x1b[?1h"},
      {"\x1b[?25l", "\x1b[?25l"},
      {"\x1b[?h", ""},
      {"\x1b[?09001h", "\x1b[?09001h"},
      {"\x1b[2J\x1b" "c", "\x1b[2J\x1b" "c"},
      {"\x1b[?1;2m", "\x1b[?1;2m"},
  };
  for (const auto& c : cases) {
    std::string carry;
    EXPECT_EQ(filter_console_output(c.in, carry), c.out) << c.in;
    EXPECT_EQ(carry, "");
  }
}

TEST(FilterConsoleOutput, CompletesASequenceCutBetweenChunks) {
  std::string carry;
  EXPECT_EQ(filter_console_output("x\x1b[?90", carry), "x");
  EXPECT_EQ(carry, "\x1b[?90");
  EXPECT_EQ(filter_console_output("01hy", carry), "y");
  EXPECT_EQ(filter_console_output("\x1b[", carry), "");
  EXPECT_EQ(filter_console_output("1m", carry), "\x1b[1m");
  EXPECT_EQ(filter_console_output("\x1b", carry), "");
  EXPECT_EQ(filter_console_output("[?25h", carry), "\x1b[?25h");
}

}  // namespace
}  // namespace wendro::runas
