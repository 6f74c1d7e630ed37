#include <gtest/gtest.h>

#include "util/text/strip_ansi.hpp"

namespace wendro::text {
namespace {

TEST(StripAnsi, Sequences) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"\x1b[31mred\x1b[0m", "red"},
      {"a\x1b]0;title\x07" "b", "ab"},
      {"a\x1b]0;title\x1b\\b", "ab"},
      {"a\x1b]0;never ended", "a"},
      {"a\x1b]0;t\x1bxb", "axb"},          // an ESC ends the command; what follows is text
      {"a\x1b]0;t\x1b\x1b[1mb", "ab"},     // and a further ESC starts a new sequence
      {"a\x1b]0;t\x1b", "a"},
      {"\x1b(B", "B"},                      // ESC ( drops the two; B stays
      {"x\x1b\xC3\xA9y", "xy"},             // ESC and one whole character
      {"\x1b[12", ""},                      // unfinished control sequence
      {"end\x1b", "end"},
      {"tab\tcr\r\x01\xC3\xA9", "tab\tcr\r\x01\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace wendro::text
