// One trailing line feed, whatever line breaks a text ended with.

#include <gtest/gtest.h>

#include "util/text/trim_end.hpp"

namespace wendro::text {
namespace {

TEST(TrimLineEnd, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"\r\n\n\r", ""},
      {"a", "a\n"},
      {"a\r\n", "a\n"},
      {"a\n\n\r\n", "a\n"},
      {"a \r\n", "a \n"},
      {"a\r\nb\t", "a\r\nb\t\n"},
      {"\xc3\xa9\n", "\xc3\xa9\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_line_end(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace wendro::text
