/*
 * Reads rate-limit reports from single JSON output lines and brings two layouts to one
 * RateLimitWindow form. The line's "type" picks the reader: one layout has fixed window keys and
 * ready percentages, the other named windows and fractions. An unreadable window is left out
 * without affecting its neighbours, and no state is kept between calls.
 */
#include "util/usage/rate_limit_windows.hpp"

#include <limits>

#include "util/json/parser.hpp"

namespace wendro::usage {

namespace {

std::optional<double> number_of(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_float()) return v->as_float();
  if (v->is_signed()) return static_cast<double>(v->as_signed());
  if (v->is_unsigned()) return static_cast<double>(v->as_unsigned());
  return std::nullopt;
}

// An unsigned value above the int64 maximum gives none instead of wrapping to a negative time;
// floats give none as well.
std::optional<std::int64_t> integer_of(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_signed()) return v->as_signed();
  if (v->is_unsigned() && v->as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->as_unsigned());
  return std::nullopt;
}

const json::Value* member(const json::Value* v, std::string_view key) { return v && v->is_object() ? v->find(key) : nullptr; }

// Primary comes before secondary in the output, and either may be absent.
void codex_windows(const json::Value* limits, std::int64_t observed_at, std::vector<RateLimitWindow>& out) {
  for (std::string_view key : {"primary", "secondary"})
    if (auto window = read_limit_window(observed_at, key, limits)) out.push_back(*window);
}

// Other window names are ignored. Utilization is a fraction here, so 0.42 becomes 42 percent;
// without it there is no window, while a missing reset time only leaves resets_at empty.
void claude_window(std::string_view name, const json::Value* w, std::int64_t observed_at, std::vector<RateLimitWindow>& out) {
  if (name != "five_hour" && name != "seven_day") return;
  auto utilization = number_of(member(w, "utilization"));
  if (!utilization) return;
  out.push_back(RateLimitWindow{.resets_at = integer_of(member(w, "resetsAt")),
                                .used_percent = *utilization * 100,
                                .observed_at = observed_at,
                                .weekly = name == "seven_day"});
}

// An object under "unifiedWindows" settles the matter, even if it yields no window. Otherwise
// `info` itself is read as the single window that "rateLimitType" names.
void claude_windows(const json::Value* info, std::int64_t observed_at, std::vector<RateLimitWindow>& out) {
  if (const auto* unified = member(info, "unifiedWindows"); unified && unified->is_object()) {
    for (const auto& m : unified->as_object()) claude_window(m.key, &m.value, observed_at, out);
    return;
  }
  if (const auto* type = member(info, "rateLimitType"); type && type->is_string())
    claude_window(type->as_string(), info, observed_at, out);
}

}  // namespace

std::optional<RateLimitWindow> read_limit_window(std::int64_t now, std::string_view key, const json::Value* limits) {
  const auto* w = member(limits, key);
  if (!w || !w->is_object()) return std::nullopt;
  auto used = number_of(member(w, "used_percent"));
  if (!used) return std::nullopt;
  RateLimitWindow window{.used_percent = *used, .observed_at = now};
  // A reset before 1970 is no time the window resets at.
  if (auto at = integer_of(member(w, "resets_at")); at && *at >= 0) window.resets_at = at;
  // A stated length outranks the key: 10080 minutes is weekly even under "primary", while 300, or
  // exactly 1440, is not.
  if (auto minutes = number_of(member(w, "window_minutes"))) window.weekly = *minutes > 1440;
  else window.weekly = key == "secondary";
  return window;
}

// The search text is part of "rate_limits", "rate_limit_info" and "rate_limit_event" alike, so one
// search covers each layout read below.
std::vector<RateLimitWindow> rate_limit_windows(std::string_view line, std::int64_t observed_at) {
  std::vector<RateLimitWindow> out;
  // Most lines report nothing: they are not parsed.
  if (line.find("rate_limit") == std::string_view::npos) return out;
  auto v = json::parse(line);
  if (!v || !v->is_object()) return out;
  const auto* type = v->find("type");
  if (!type || !type->is_string()) return out;
  const auto& t = type->as_string();
  // The first two types hold the limits at the top level, "event_msg" one level down in "payload".
  // A missing object passes through as null and ends in an empty list.
  if (t == "token_count" || t == "rate_limits") codex_windows(member(&*v, "rate_limits"), observed_at, out);
  else if (t == "rate_limit_event") claude_windows(member(&*v, "rate_limit_info"), observed_at, out);
  else if (t == "event_msg") codex_windows(member(member(&*v, "payload"), "rate_limits"), observed_at, out);
  return out;
}

json::Value to_json_string(std::string text) { return json::Value(std::move(text)); }

}  // namespace wendro::usage
