/*
 * Checks one named window of a usage report and converts it to a UsageWindow, reading JSON numbers
 * through two helpers that return none for unsuitable values.
 */
#include "util/usage/usage_window.hpp"

#include <limits>

namespace wendro::usage {

namespace {

std::optional<double> number_of(const json::Value& v) {
  if (v.is_float()) return v.as_float();
  if (v.is_signed()) return static_cast<double>(v.as_signed());
  if (v.is_unsigned()) return static_cast<double>(v.as_unsigned());
  return std::nullopt;
}

// The range check keeps a large unsigned value from turning negative in the cast.
std::optional<std::int64_t> integer_of(const json::Value& v) {
  if (v.is_signed()) return v.as_signed();
  if (v.is_unsigned() && v.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.as_unsigned());
  return std::nullopt;
}

}  // namespace

// Name, object and utilization are required; a missing or non-integer reset time only leaves
// resets_at empty.
std::optional<UsageWindow> parse_usage_window(Timestamp observed, std::string_view name, const json::Value& value) {
  if ((name != "five_hour" && name != "seven_day") || !value.is_object()) return std::nullopt;
  const json::Value* utilization = value.find("utilization");
  if (!utilization) return std::nullopt;
  auto fraction = number_of(*utilization);
  if (!fraction) return std::nullopt;
  UsageWindow w;
  // The report gives a fraction: 0.25 is stored as 25, and values above 1 are not capped.
  w.utilization_percent = *fraction * 100;
  if (const json::Value* resets = value.find("resetsAt")) w.resets_at = integer_of(*resets);
  w.observed_at = observed.seconds();
  w.weekly = name == "seven_day";
  return w;
}

}  // namespace wendro::usage
