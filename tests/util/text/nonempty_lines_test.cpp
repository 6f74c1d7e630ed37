// The lines of an output that say something: endings removed (CR LF as one), empty lines left
// out, nothing else trimmed.

#include <gtest/gtest.h>

#include "util/text/non_blank.hpp"

namespace wendro::text {
namespace {

TEST(NonemptyLines, EndingsGoAndEmptyLinesAreLeftOut) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* text;
    Lines want;
  } cases[] = {
      {"a.txt\n\nb/c.txt\n", {"a.txt", "b/c.txt"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"", {}},
      {"\n\r\n\n", {}},
      {"last", {"last"}},
      {" spaced \n\tx", {" spaced ", "\tx"}},
      {"cr\rinside\n", {"cr\rinside"}},
      {"tail\r", {"tail\r"}},  // a carriage return goes only with a line feed
  };
  for (const auto& c : cases) EXPECT_EQ(nonempty_lines(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace wendro::text
