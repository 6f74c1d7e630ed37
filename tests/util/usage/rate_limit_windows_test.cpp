/*
 * Checks how rate limit reports in log lines of two shapes become a common window value.
 * rate_limit_windows takes a whole line and gives a list, which is empty for a line that reports
 * nothing usable; read_limit_window reads one named entry of an object that is already parsed. An
 * expected window lists the reset time, the percentage used, the time of observation passed in by
 * the caller, and a flag for the long window.
 */
#include "util/usage/rate_limit_windows.hpp"

#include <gtest/gtest.h>

#include "util/json/parser.hpp"

namespace wendro::usage {
namespace {

TEST(RateLimitWindows, CodexAndClaudeReportsGiveTheirWindows) {
  constexpr std::int64_t at = 1700000000;
  struct Case {
    const char* line;
    std::vector<RateLimitWindow> want;
  };
  // used_percent is taken as it stands, while utilization is a fraction and is scaled, so 0.42
  // becomes 42. A negative reset time is dropped but the window stays. The one_hour entry gives no
  // window.
  const Case cases[] = {
      // Valid JSON, but the text never names a rate limit: not read at all.
      {R"({"type":"token_count","limits":{"primary":{"used_percent":5}}})", {}},
      {R"({"type":"event_msg","payload":{"rate_limits":{"secondary":{"used_percent":12.5}}}})",
       {{std::nullopt, 12.5, at, true}}},
      {R"({"type":"token_count","rate_limits":{"primary":{"used_percent":40,"window_minutes":300,"resets_at":1700003600},"secondary":{"used_percent":7,"window_minutes":10080}}})",
       {{1700003600, 40, at, false}, {std::nullopt, 7, at, true}}},
      {R"({"type":"rate_limits","rate_limits":{"primary":{"used_percent":1,"window_minutes":2000,"resets_at":-4}}})",
       {{std::nullopt, 1, at, true}}},
      {R"({"type":"rate_limit_event","rate_limit_info":{"rateLimitType":"five_hour","utilization":0.42,"resetsAt":1700009000}})",
       {{1700009000, 42, at, false}}},
      {R"({"type":"rate_limit_event","rate_limit_info":{"unifiedWindows":{"one_hour":{"utilization":0.9},"seven_day":{"utilization":0.25}}}})",
       {{std::nullopt, 25, at, true}}},
      {R"({"type":"rate_limit_event","rate_limit_info":{"rateLimitType":"five_hour"}})", {}},
      {R"({"type":"assistant","rate_limit":1})", {}},
      {R"(rate_limit but not json)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rate_limit_windows(c.line, at), c.want) << c.line;
}

TEST(RateLimitWindows, OneWindowOfARateLimitObject) {
  constexpr std::int64_t at = 1700000000;
  struct Case {
    const char* limits;
    const char* key;
    std::optional<RateLimitWindow> want;
  };
  // A window of 1440 minutes, exactly a day, is still short; 1441 is long. Without a usable length
  // the key decides: secondary is long, primary short. A bad reset time costs only that field, but
  // a percentage that is no number costs the whole window.
  const Case cases[] = {
      {R"({"primary":{"used_percent":3,"window_minutes":1440}})", "primary", RateLimitWindow{std::nullopt, 3, at, false}},
      {R"({"primary":{"used_percent":3,"window_minutes":1441}})", "primary", RateLimitWindow{std::nullopt, 3, at, true}},
      {R"({"primary":{"used_percent":3}})", "primary", RateLimitWindow{std::nullopt, 3, at, false}},
      {R"({"secondary":{"used_percent":3,"window_minutes":"x"}})", "secondary", RateLimitWindow{std::nullopt, 3, at, true}},
      {R"({"primary":{"used_percent":3,"resets_at":1.5}})", "primary", RateLimitWindow{std::nullopt, 3, at, false}},
      {R"({"primary":{"used_percent":"12"}})", "primary", std::nullopt},
      {R"({"primary":{"used_percent":3}})", "secondary", std::nullopt},
  };
  for (const auto& c : cases) {
    auto limits = json::parse(c.limits);
    ASSERT_TRUE(limits) << c.limits;
    EXPECT_EQ(read_limit_window(at, c.key, &*limits), c.want) << c.limits << " " << c.key;
  }
}

TEST(RateLimitWindows, ToJsonStringKeepsTheText) {
  auto v = to_json_string("a \"quoted\" text");
  ASSERT_TRUE(v.is_string());
  // The quotes come back without backslashes, as escaping belongs to the written form and not to
  // the value.
  EXPECT_EQ(v.as_string(), "a \"quoted\" text");
}

}  // namespace
}  // namespace wendro::usage
