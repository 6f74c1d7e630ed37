/*
 * Checks how one named usage window is read from its JSON value. The name alone decides whether
 * the window is known and whether it is the long one, and the match is exact, including case.
 */
#include "util/usage/usage_window.hpp"

#include <gtest/gtest.h>

#include "util/json/parser.hpp"

namespace wendro::usage {
namespace {

TEST(UsageWindow, ReadsTheTwoWindowsAndNothingElse) {
  // The 5 is the part below a second, which the expected observation time no longer has.
  const Timestamp at(1700000000, 5);
  struct Case {
    std::string_view name, json;
    std::optional<UsageWindow> want;
  };
  // Utilization is scaled to percent and must be a number. A reset time that is fractional, text
  // or too large for a signed 64-bit integer is left out, but -5 is kept.
  const Case cases[] = {
      {"five_hour", R"({"utilization":0.42,"resetsAt":1700003600})", UsageWindow{42.0, 1700003600, 1700000000, false}},
      {"seven_day", R"({"utilization":1})", UsageWindow{100.0, std::nullopt, 1700000000, true}},
      {"seven_day", R"({"utilization":0,"resetsAt":-5})", UsageWindow{0.0, -5, 1700000000, true}},
      {"five_hour", R"({"utilization":0.5,"resetsAt":1.5})", UsageWindow{50.0, std::nullopt, 1700000000, false}},
      {"five_hour", R"({"utilization":0.5,"resetsAt":18446744073709551615})", UsageWindow{50.0, std::nullopt, 1700000000, false}},
      {"five_hour", R"({"utilization":0.5,"resetsAt":"soon"})", UsageWindow{50.0, std::nullopt, 1700000000, false}},
      {"five_hour", R"({"utilization":"0.5"})", std::nullopt},
      {"five_hour", R"({"resetsAt":1})", std::nullopt},
      {"five_hour", R"([0.5])", std::nullopt},
      {"seven_day_opus", R"({"utilization":0.5})", std::nullopt},
      {"Five_hour", R"({"utilization":0.5})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value) << c.json;
    auto got = parse_usage_window(at, c.name, *value);
    EXPECT_EQ(got, c.want) << c.name << " " << c.json;
  }
}

}  // namespace
}  // namespace wendro::usage
