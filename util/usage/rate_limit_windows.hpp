#pragma once
// The usage allowances the coding tools report inside their output lines (the five-hour window
// and the weekly one): Codex as "rate_limits" with "primary" and "secondary" windows, Claude
// Code as "rate_limit_info" with its named windows. Nothing here fails: a line that reports
// nothing readable gives no windows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/value.hpp"

namespace wendro::usage {

struct RateLimitWindow {
  std::optional<std::int64_t> resets_at;  // Unix seconds
  double used_percent = 0;
  std::int64_t observed_at = 0;  // Unix seconds: when the caller read the line
  bool weekly = false;           // else the five-hour window
  bool operator==(const RateLimitWindow&) const = default;
};

// The `key` window ("primary" or "secondary") of a rate-limit object: weekly when it is longer
// than a day, or, without a length, when it is the secondary one. None without a numeric
// `used_percent`; `resets_at` only when it is a whole number.
std::optional<RateLimitWindow> read_limit_window(std::int64_t now, std::string_view key, const json::Value* limits);

// The windows one output line reports, in the line's order.
std::vector<RateLimitWindow> rate_limit_windows(std::string_view line, std::int64_t observed_at);

// The text as a JSON string value.
json::Value to_json_string(std::string text);

}  // namespace wendro::usage
