#include "util/timestamp.hpp"

#include <chrono>
#include <cstring>

#include "util/clock.hpp"

namespace wendro {
namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// Years are kept to six digits; that spans any instant the system can meet while leaving
// every day count and second count far inside 64 bits.
constexpr std::int64_t kMaxYear = 999'999;

constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kPremature = "premature end of input";
constexpr std::string_view kTrailing = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kImpossible = "no possible date and time matching input";

bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (the era-based method: 400-year eras
// of 146097 days, years starting in March so the leap day falls last).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  int month;
  int day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Two decimal digits of 0..99 at `p`.
char* put2(char* p, std::uint32_t v) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  std::memcpy(p, kPairs + 2 * v, 2);
  return p + 2;
}

// `v` as exactly `width` decimal digits (v < 10^width).
char* put_fixed(char* p, std::uint64_t v, int width) {
  for (int i = width; i > 0; --i) {
    p[i - 1] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

// A year in 0..9999 as four digits; any other with its sign and at least four digits.
char* put_year(char* p, std::int64_t year) {
  if (year >= 0 && year <= 9999) {
    p = put2(p, static_cast<std::uint32_t>(year / 100));
    return put2(p, static_cast<std::uint32_t>(year % 100));
  }
  *p++ = year < 0 ? '-' : '+';
  // The magnitude of any int64 fits an unsigned one, the most negative included.
  std::uint64_t magnitude = year < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year);
  int width = 4;
  for (std::uint64_t limit = 10000; width < 20 && magnitude >= limit; limit *= 10) ++width;
  return put_fixed(p, magnitude, width);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads the lenient date and time text. Syntax faults and fields out of range are reported
// where they are met; whether the date exists at all is judged once the whole text is read.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  void skip_space() {
    while (!at_end() && is_space(text_[pos_])) ++pos_;
  }
  // The reason for an unexpected character at the cursor, or for running out of text.
  std::string_view unexpected() const { return at_end() ? kPremature : kInvalid; }

  Result<void> expect(char c) {
    if (at_end() || text_[pos_] != c) return fail(std::string(unexpected()));
    ++pos_;
    return {};
  }

  // min_digits..max_digits decimal digits, after optional white space.
  Result<std::int64_t> number(std::size_t min_digits, std::size_t max_digits) {
    skip_space();
    std::int64_t value = 0;
    std::size_t n = 0;
    while (n < max_digits && !at_end() && is_digit(text_[pos_])) {
      // Saturate: an overlong run of digits is out of range, never an overflow.
      if (value <= kMaxYear * 10) value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++n;
    }
    if (n < min_digits) return fail(std::string(unexpected()));
    return value;
  }

  Result<std::int64_t> field(std::int64_t lo, std::int64_t hi) {
    auto v = number(1, 2);
    if (v && (*v < lo || *v > hi)) return fail(std::string(kOutOfRange));
    return v;
  }

  // year "-" month "-" day; the year has 1 to 4 digits, or a sign and any number.
  Result<Civil> date() {
    skip_space();
    std::int64_t sign = 1;
    bool signed_year = false;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      sign = text_[pos_] == '-' ? -1 : 1;
      signed_year = true;
      ++pos_;
    }
    auto year = signed_year ? number(1, std::string_view::npos) : number(1, 4);
    if (!year) return std::unexpected(year.error());
    if (*year > kMaxYear) return fail(std::string(kOutOfRange));
    if (auto r = expect('-'); !r) return std::unexpected(r.error());
    auto month = field(1, 12);
    if (!month) return std::unexpected(month.error());
    if (auto r = expect('-'); !r) return std::unexpected(r.error());
    auto day = field(1, 31);
    if (!day) return std::unexpected(day.error());
    return Civil{sign * *year, static_cast<int>(*month), static_cast<int>(*day)};
  }

  // Nanoseconds of an optional "." fraction; digits past the ninth are read and dropped.
  Result<std::uint32_t> fraction() {
    if (at_end() || text_[pos_] != '.') return 0u;
    ++pos_;
    if (at_end() || !is_digit(text_[pos_])) return fail(std::string(unexpected()));
    std::uint32_t nanos = 0, scale = kNanosPerSecond;
    while (!at_end() && is_digit(text_[pos_])) {
      if (scale > 1) {
        scale /= 10;
        nanos += static_cast<std::uint32_t>(text_[pos_] - '0') * scale;
      }
      ++pos_;
    }
    return nanos;
  }

  // "Z", "UTC" in any case, or a sign, two digits of hours, any run of colons and white
  // space, two digits of minutes. Yields the offset east of UTC in seconds.
  Result<std::int64_t> offset() {
    skip_space();
    if (at_end()) return fail(std::string(kPremature));
    const char c = text_[pos_];
    if (c == 'Z' || c == 'z') {
      ++pos_;
      return 0;
    }
    if (lower(c) == 'u') {
      for (const char want : std::string_view("utc")) {
        if (at_end() || lower(text_[pos_]) != want) return fail(std::string(unexpected()));
        ++pos_;
      }
      return 0;
    }
    std::int64_t sign;
    if (c == '+') {
      sign = 1;
      ++pos_;
    } else if (c == '-') {
      sign = -1;
      ++pos_;
    } else if (text_.substr(pos_).starts_with("\u2212")) {
      sign = -1;
      pos_ += 3;
    } else {
      return fail(std::string(kInvalid));
    }
    auto hours = two_digits();
    if (!hours) return hours;
    while (!at_end() && (text_[pos_] == ':' || is_space(text_[pos_]))) ++pos_;
    auto minutes = two_digits();
    if (!minutes) return minutes;
    if (*hours > 23 || *minutes > 59) return fail(std::string(kOutOfRange));
    return sign * (*hours * 3600 + *minutes * 60);
  }

  Result<void> end() {
    skip_space();
    if (!at_end()) return fail(std::string(kTrailing));
    return {};
  }

  Result<void> time_separator() {
    if (at_end()) return fail(std::string(kPremature));
    const char c = text_[pos_];
    if (c != 'T' && c != 't' && c != ' ') return fail(std::string(kInvalid));
    ++pos_;
    return {};
  }

 private:
  Result<std::int64_t> two_digits() {
    std::int64_t v = 0;
    for (int i = 0; i < 2; ++i) {
      if (at_end() || !is_digit(text_[pos_])) return fail(std::string(unexpected()));
      v = v * 10 + (text_[pos_++] - '0');
    }
    return v;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

Result<void> check_day_exists(const Civil& d) {
  if (d.day > days_in_month(d.year, d.month)) return fail(std::string(kImpossible));
  return {};
}

}  // namespace

Timestamp Timestamp::now() {
  const auto since = Clock::real().now_system().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::int64_t s = ns / kNanosPerSecond, r = ns % kNanosPerSecond;
  if (r < 0) {
    --s;
    r += kNanosPerSecond;
  }
  return Timestamp(s, static_cast<std::uint32_t>(r));
}

Result<Timestamp> Timestamp::parse_rfc3339(std::string_view text) {
  Reader in(text);
  auto date = in.date();
  if (!date) return std::unexpected(date.error());
  if (auto r = in.time_separator(); !r) return std::unexpected(r.error());
  auto hour = in.field(0, 23);
  if (!hour) return std::unexpected(hour.error());
  if (auto r = in.expect(':'); !r) return std::unexpected(r.error());
  auto minute = in.field(0, 59);
  if (!minute) return std::unexpected(minute.error());
  if (auto r = in.expect(':'); !r) return std::unexpected(r.error());
  auto second = in.field(0, 60);  // 60: a leap second
  if (!second) return std::unexpected(second.error());
  auto nanos = in.fraction();
  if (!nanos) return std::unexpected(nanos.error());
  auto offset = in.offset();
  if (!offset) return std::unexpected(offset.error());
  if (auto r = in.end(); !r) return std::unexpected(r.error());
  if (auto r = check_day_exists(*date); !r) return std::unexpected(r.error());

  // A leap second is held as the second before it with a second's worth of extra nanos,
  // so it orders after every instant of that second and before the next minute.
  std::uint32_t ns = *nanos;
  std::int64_t sec = *second;
  if (sec == 60) {
    sec = 59;
    ns += kNanosPerSecond;
  }
  const std::int64_t local =
      days_from_civil(date->year, date->month, date->day) * kSecondsPerDay + *hour * 3600 + *minute * 60 + sec;
  return Timestamp(local - *offset, ns);
}

char* Timestamp::format_rfc3339(char* p) const {
  std::int64_t secs = seconds_;
  std::uint32_t ns = nanos_;
  bool leap = false;
  if (ns >= kNanosPerSecond) {
    if (floor_div(secs, 60) * 60 + 59 == secs && ns < 2 * kNanosPerSecond) {
      leap = true;
      ns -= kNanosPerSecond;
    } else {
      // Not the last second of a minute: no leap second, just carry the whole seconds.
      secs += ns / kNanosPerSecond;
      ns %= kNanosPerSecond;
    }
  }
  const std::int64_t days = floor_div(secs, kSecondsPerDay);
  const auto in_day = static_cast<std::uint32_t>(secs - days * kSecondsPerDay);
  const Civil c = civil_from_days(days);
  p = put_year(p, c.year);
  *p++ = '-';
  p = put2(p, static_cast<std::uint32_t>(c.month));
  *p++ = '-';
  p = put2(p, static_cast<std::uint32_t>(c.day));
  *p++ = 'T';
  p = put2(p, in_day / 3600);
  *p++ = ':';
  p = put2(p, in_day / 60 % 60);
  *p++ = ':';
  p = put2(p, in_day % 60 + (leap ? 1 : 0));
  if (ns != 0) {
    *p++ = '.';
    if (ns % 1'000'000 == 0)
      p = put_fixed(p, ns / 1'000'000, 3);
    else if (ns % 1'000 == 0)
      p = put_fixed(p, ns / 1'000, 6);
    else
      p = put_fixed(p, ns, 9);
  }
  *p++ = 'Z';
  return p;
}

void Timestamp::append_rfc3339(std::string& out) const {
  char buf[kMaxRfc3339];
  out.append(buf, format_rfc3339(buf));
}

std::string Timestamp::to_rfc3339() const {
  std::string out;
  out.reserve(30);
  append_rfc3339(out);
  return out;
}

Result<CalendarDate> CalendarDate::parse(std::string_view text) {
  Reader in(text);
  auto date = in.date();
  if (!date) return std::unexpected(date.error());
  if (auto r = in.end(); !r) return std::unexpected(r.error());
  if (auto r = check_day_exists(*date); !r) return std::unexpected(r.error());
  return CalendarDate{static_cast<std::int32_t>(date->year), static_cast<std::uint8_t>(date->month),
                      static_cast<std::uint8_t>(date->day)};
}

std::string CalendarDate::to_string() const {
  char buf[32];
  char* p = put_year(buf, year);
  *p++ = '-';
  p = month < 100 ? put2(p, month) : put_fixed(p, month, 3);
  *p++ = '-';
  p = day < 100 ? put2(p, day) : put_fixed(p, day, 3);
  return std::string(buf, p);
}

}  // namespace wendro
