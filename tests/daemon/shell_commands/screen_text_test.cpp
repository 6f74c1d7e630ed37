/*
 * Feeds raw bytes to a terminal emulator and compares the text that screen_lines reads back with
 * the lines expected. The two numbers name a half-open range of screen rows, so 1 and 3 give rows
 * 1 and 2.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/shell_commands/screen_text.hpp"

namespace wendro::daemon::shell_commands {
namespace {

using Lines = std::vector<std::string>;

TEST(ScreenText, Lines) {
  struct Case {
    const char* name;
    std::string fed;
    std::uint16_t first, last;
    Lines lines;
  } cases[] = {
      {"wide characters appear once", "a\xe4\xb8\xad" "b", 0, 1, {"a\xe4\xb8\xad" "b"}},
      {"leading spaces kept, trailing ones removed", "  x   \r\n\t\r\n     ", 0, 3, {"  x", "", ""}},
      {"a range of the middle", "1\r\n2\r\n3\r\n4", 1, 3, {"2", "3"}},
      {"an empty range", "text", 2, 2, {}},
      // A wide character that does not fit the last column wraps; the column it left is not text.
      {"a wrapped wide character", "abcde\xe4\xb8\xad", 0, 2, {"abcde", "\xe4\xb8\xad"}},
  };
  for (const auto& c : cases) {
    // With six columns, abcde leaves one cell free and the wide character needs two, so it starts
    // row 1.
    terminal::TerminalEmulator term(6, 4, 10);
    term.feed(c.fed);
    EXPECT_EQ(screen_lines(term, c.first, c.last), c.lines) << c.name;
  }
}

TEST(ScreenText, ScrolledAwayLinesAreNotOnTheScreen) {
  // Three lines on a two-row screen push the first one off, so row 0 holds kept.
  terminal::TerminalEmulator term(10, 2, 10);
  term.feed("gone\r\nkept\r\nlast");
  EXPECT_EQ(screen_lines(term, 0, 2), (Lines{"kept", "last"}));
}

}  // namespace
}  // namespace wendro::daemon::shell_commands
