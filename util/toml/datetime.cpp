/*
 * Converts between the text of a TOML date-time and its numeric fields. Parsing looks for a date
 * at the front: without one the whole text must be a time, and with one the text may stop there or
 * go on to a time and then an offset, the kind changing at each stage. Each successful path has
 * consumed the whole text. Formatting follows the same layout and lets the kind decide which parts
 * appear.
 */
#include "util/toml/datetime.hpp"

#include <fmt/format.h>

namespace wendro::toml {

namespace {

// Writes `out` only on success, so a caller must test the result before it uses the number.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Reads "HH:MM:SS[.frac]" at `at`; returns the offset past it or 0 on failure.
std::size_t read_time(std::string_view s, std::size_t at, DateTime& dt) {
  int h, mi, se;
  // The chain stops at the first failure, so each separator's index is checked against the size
  // before it is read.
  if (!digits(s, at, 2, h) || at + 2 >= s.size() || s[at + 2] != ':' || !digits(s, at + 3, 2, mi) ||
      at + 5 >= s.size() || s[at + 5] != ':' || !digits(s, at + 6, 2, se))
    return 0;
  if (h > 23 || mi > 59 || se > 60) return 0;  // 60: a leap second
  dt.hour = static_cast<std::uint8_t>(h);
  dt.minute = static_cast<std::uint8_t>(mi);
  dt.second = static_cast<std::uint8_t>(se);
  std::size_t p = at + 8;
  if (p < s.size() && s[p] == '.') {
    ++p;
    std::size_t start = p;
    std::uint32_t nanos = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Digits past the ninth are consumed but not added, which keeps the value below 10^9 and
      // within 32 bits.
      if (p - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[p] - '0');
      ++p;
    }
    const std::size_t n = p - start;
    if (n == 0) return 0;
    // Scales to nanoseconds: ".25" gives 25 with n = 2, and seven multiplications by ten make
    // 250000000.
    for (std::size_t i = n; i < 9; ++i) nanos *= 10;  // further digits are truncated
    dt.nanosecond = nanos;
    dt.fraction_digits = static_cast<std::uint8_t>(n > 9 ? 9 : n);
  }
  return p;
}

}  // namespace

std::optional<ParsedDateTime> parse_datetime(std::string_view s) {
  ParsedDateTime out{Kind::local_date, {}};
  DateTime& dt = out.fields;
  int y, mo, d;
  const bool has_date =
      s.size() >= 10 && digits(s, 0, 4, y) && s[4] == '-' && digits(s, 5, 2, mo) && s[7] == '-' && digits(s, 8, 2, d);
  if (!has_date) {
    out.kind = Kind::local_time;
    const std::size_t end = read_time(s, 0, dt);
    if (end == 0 || end != s.size()) return std::nullopt;
    return out;
  }
  // The month must be tested before days_in_month, which indexes its table with m - 1.
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo)) return std::nullopt;
  dt.year = y;
  dt.month = static_cast<std::uint8_t>(mo);
  dt.day = static_cast<std::uint8_t>(d);
  if (s.size() == 10) return out;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  std::size_t p = read_time(s, 11, dt);
  if (p == 0) return std::nullopt;
  out.kind = Kind::local_datetime;
  if (p == s.size()) return out;
  out.kind = Kind::offset_datetime;
  if ((s[p] == 'Z' || s[p] == 'z') && p + 1 == s.size()) return out;
  if (s[p] != '+' && s[p] != '-') return std::nullopt;
  int oh, om;
  // The exact length is tested first, which keeps the reads up to p + 5 inside the text. "-05:30"
  // gives 5 * 60 + 30 = 330, stored as -330.
  if (p + 6 != s.size() || !digits(s, p + 1, 2, oh) || s[p + 3] != ':' || !digits(s, p + 4, 2, om) || oh > 23 ||
      om > 59)
    return std::nullopt;
  const int offset = oh * 60 + om;
  dt.offset_minutes = static_cast<std::int16_t>(s[p] == '-' ? -offset : offset);
  return out;
}

std::string format_datetime(Kind kind, const DateTime& dt) {
  std::string out;
  if (kind != Kind::local_time) out = fmt::format("{:04}-{:02}-{:02}", dt.year, dt.month, dt.day);
  if (kind == Kind::local_date) return out;
  if (kind != Kind::local_time) out += 'T';
  out += fmt::format("{:02}:{:02}:{:02}", dt.hour, dt.minute, dt.second);
  int digits = dt.fraction_digits;
  // 250000000 gets 3 digits (".250"), while 1500 needs all 9 (".000001500").
  if (digits == 0 && dt.nanosecond != 0) digits = dt.nanosecond % 1000000 == 0 ? 3 : dt.nanosecond % 1000 == 0 ? 6 : 9;
  if (digits > 0) {
    // Padding to nine places keeps leading zeros: 5000000 becomes "005000000", cut to "005" for
    // three digits.
    std::string frac = fmt::format("{:09}", dt.nanosecond);
    out += '.';
    out += frac.substr(0, static_cast<std::size_t>(digits));
  }
  if (kind == Kind::offset_datetime) {
    if (dt.offset_minutes == 0) {
      out += 'Z';
    } else {
      // The sign is removed first because `/` and `%` on a negative value would give negative
      // parts.
      const int off = dt.offset_minutes < 0 ? -dt.offset_minutes : dt.offset_minutes;
      out += fmt::format("{}{:02}:{:02}", dt.offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
    }
  }
  return out;
}

}  // namespace wendro::toml
