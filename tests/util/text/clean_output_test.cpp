#include <gtest/gtest.h>

#include "util/text/clean_output.hpp"

namespace wendro::text {
namespace {

TEST(CleanTaskOutput, EscapesAndControls) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"\x1b[1;31merror\x1b[0m", "error"},
      {"a\x1b]0;title\x07" "b", "ab"},
      {"a\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\b", "alinkb"},
      // Without its terminator a title is only a two-character escape: its text stays.
      {"\x1b]0;title", "0;title"},
      {"\x1b[12", "12"},                       // an unfinished control sequence loses ESC and [
      {"\x1bPq#0;2;0;0;0\x1b\\after", "after"},  // a device control string with its terminator
      {"\x1b(Bplain", "plain"},                // a designation: intermediate and final byte
      {"\x1b" "7saved\x1b" "8", "saved"},
      {"10%\r50%\r100%\r\ndone", "10%\n50%\n100%\ndone"},
      {"end\r", "end\n"},
      {"col1\tcol2\n", "col1\tcol2\n"},
      {"ding\x07!", "ding!"},
      {"del\x7f" "c1\xc2\x9b" "x", "delc1x"},  // DEL and a C1 control are dropped
      {"trailing escape\x1b", "trailing escape"},
      {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_task_output(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace wendro::text
