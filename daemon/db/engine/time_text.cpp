/*
 * Turns timestamps into the text forms that table columns store, and back. The formatters build on
 * to_rfc3339 and replace its trailing Z or its fraction; reading goes through parse_time, whose
 * empty result stored_time turns into an error.
 */
#include "daemon/db/engine/time_text.hpp"

#include <fmt/format.h>

namespace wendro::db {

namespace {

// "YYYY-MM-DDTHH:MM:SS" of the whole second.
std::string whole_second(Timestamp t) {
  std::string out = Timestamp(t.seconds(), 0).to_rfc3339();
  out.pop_back();  // the "Z"
  return out;
}

}  // namespace

std::string format_time_offset(Timestamp t) {
  std::string out = t.to_rfc3339();
  out.pop_back();
  return out + "+00:00";
}

std::optional<std::string> format_optional_time_offset(const std::optional<Timestamp>& t) {
  if (!t) return std::nullopt;
  return format_time_offset(*t);
}

std::string format_time_nanos(Timestamp t) { return fmt::format("{}.{:09}Z", whole_second(t), t.nanos()); }

std::string format_time_millis(Timestamp t) {
  return fmt::format("{}.{:03}Z", whole_second(t), t.nanos() / 1000000);
}

std::string format_time_micros(Timestamp t) { return fmt::format("{}.{:06}Z", whole_second(t), t.nanos() / 1000); }

std::optional<Timestamp> parse_time(std::string_view text) {
  auto t = Timestamp::parse_rfc3339(text);
  if (!t) return std::nullopt;
  // A leap second arrives with nanos of a full second or more: 1250000000 becomes 250000000 in the
  // same second. Unreduced, it would print ten digits in format_time_nanos.
  if (t->nanos() > 999999999u) return Timestamp(t->seconds(), t->nanos() - 1000000000u);
  return *t;
}

Result<Timestamp> stored_time(std::string_view text, std::string_view context) {
  auto t = parse_time(text);
  if (!t) return std::unexpected(Error("input contains invalid characters").context(std::string(context)));
  return *t;
}

}  // namespace wendro::db
