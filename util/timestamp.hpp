#pragma once
// UTC instants with nanosecond precision and their RFC 3339 forms, and calendar dates.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro {

class Timestamp {
 public:
  constexpr Timestamp() = default;  // 1970-01-01T00:00:00Z
  constexpr Timestamp(std::int64_t seconds, std::uint32_t nanos) : seconds_(seconds), nanos_(nanos) {}

  static Timestamp now();
  static constexpr Timestamp from_unix_ms(std::int64_t ms) {
    std::int64_t s = ms / 1000, r = ms % 1000;
    if (r < 0) { --s; r += 1000; }
    return Timestamp(s, static_cast<std::uint32_t>(r) * 1000000u);
  }

  // The lenient RFC 3339 reader: converted to UTC; second 60 reads as a leap second (the
  // second before it with nanos() past 999999999). The error text is the reason alone
  // ("input contains invalid characters", "premature end of input", "trailing input",
  // "input is out of range", "no possible date and time matching input").
  static Result<Timestamp> parse_rfc3339(std::string_view text);
  // "YYYY-MM-DDTHH:MM:SS", a fraction only when non-zero with 3, 6 or 9 digits (the fewest
  // that are exact), then "Z".
  std::string to_rfc3339() const;
  void append_rfc3339(std::string& out) const;
  // The same text written at `out`, which has room for kMaxRfc3339 bytes; returns its end.
  static constexpr std::size_t kMaxRfc3339 = 48;
  char* format_rfc3339(char* out) const;

  std::int64_t seconds() const { return seconds_; }     // since the Unix epoch
  std::uint32_t nanos() const { return nanos_; }        // 0..999999999 (a leap second may go beyond)
  std::int64_t unix_ms() const { return seconds_ * 1000 + nanos_ / 1000000; }

  // `nanos` later, carried into the seconds (a leap second's excess nanos carried too).
  constexpr Timestamp plus_nanos(std::uint32_t nanos) const {
    const std::uint64_t total = std::uint64_t{nanos_} + nanos;
    return Timestamp(seconds_ + static_cast<std::int64_t>(total / 1'000'000'000u),
                     static_cast<std::uint32_t>(total % 1'000'000'000u));
  }

  auto operator<=>(const Timestamp&) const = default;

 private:
  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;
};

// A record's new version stamp: `now`, or `step` nanoseconds after the stored stamp when the
// clock has not passed it (of two versions the later stamp wins).
constexpr Timestamp stamp_after(Timestamp now, Timestamp stored, std::uint32_t step) {
  return now > stored ? now : stored.plus_nanos(step);
}

// A calendar date, written "YYYY-MM-DD". It is read by the date part of the lenient date and
// time reader (1 or 2 digit month and day, white space before each number and at the end),
// with the same reasons.
struct CalendarDate {
  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;

  static Result<CalendarDate> parse(std::string_view text);
  std::string to_string() const;
  auto operator<=>(const CalendarDate&) const = default;
};

}  // namespace wendro
