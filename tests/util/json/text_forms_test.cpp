/*
 * Pins the exact debug text of floats and strings. Tables pair each input with its expected output
 * and go through debug_float and debug_string, which return a new string. One call each of
 * append_debug_float and append_debug_string then shows that the appending forms keep what the
 * buffer already holds.
 */
#include "util/json/text_forms.hpp"

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace wendro::json {
namespace {

using namespace std::string_literals;

// 9999999999999998.0 is the double just below 1e16, since doubles there lie 2 apart, so the two
// rows fix the switch to an exponent exactly. Positive exponents carry no plus sign here, unlike
// the JSON writer's 1e+16.
TEST(JsonDebugFloat, ExponentFrom1e16AndBelow1eMinus4) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {-1.5e21, "-1.5e21"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {2.5e-5, "2.5e-5"},
      {DBL_MAX, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_float(c.value), c.text) << c.text;
  std::string out = "x=";
  append_debug_float(out, 2.0);
  EXPECT_EQ(out, "x=2.0");
}

// The digits must be the shortest that identify a float: 1.1f widened to double first would show
// as 1.100000023841858.
TEST(JsonDebugFloat, SinglePrecision) {
  EXPECT_EQ(debug_float32(1.1f), "1.1");
  EXPECT_EQ(debug_float32(0.1f), "0.1");
  EXPECT_EQ(debug_float32(1e16f), "1e16");
  EXPECT_EQ(debug_float32(3.0f), "3.0");
  EXPECT_EQ(debug_float32(std::numeric_limits<float>::infinity()), "inf");
}

TEST(JsonDebugString, Escapes) {
  struct Case {
    std::string raw;
    std::string shown;
  };
  const Case cases[] = {
      {"a\"b\nc", R"("a\"b\nc")"},
      {"\\ \r\t"s + '\0', R"("\\ \r\t\0")"},
      {"it's", R"("it's")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},                      // C1 control
      {"\xc2\xa0", R"("\u{a0}")"},                      // no-break space
      {"e\xcc\x81", R"("e\u{301}")"},                   // combining acute accent
      {"\xe2\x80\x8b\xe2\x80\xa8", R"("\u{200b}\u{2028}")"},  // zero width space, line separator
      {"\xef\xbb\xbf", R"("\u{feff}")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xe4\xb8\xad", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xe4\xb8\xad\""},
      {"\xff", "\"\xef\xbf\xbd\""},  // not UTF-8: the replacement character
      {"", R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_string(c.raw), c.shown) << c.shown;
  std::string out = "s=";
  append_debug_string(out, "q");
  EXPECT_EQ(out, R"(s="q")");
}

}  // namespace
}  // namespace wendro::json
