#pragma once
// One window of a coding tool's usage report (the five-hour session or the seven-day week):
// how much of it is used and when it resets.

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::usage {

struct UsageWindow {
  double utilization_percent = 0;
  std::optional<std::int64_t> resets_at;  // as the report gives it
  std::int64_t observed_at = 0;           // Unix seconds
  bool weekly = false;
  bool operator==(const UsageWindow&) const = default;
};

// The window `name` ("five_hour" or "seven_day") of a report: `value` must be an object whose
// "utilization" is a number (a fraction; the window holds it as a percentage). "resetsAt" counts
// only as an integer. Anything else gives none.
std::optional<UsageWindow> parse_usage_window(Timestamp observed, std::string_view name, const json::Value& value);

}  // namespace wendro::usage
