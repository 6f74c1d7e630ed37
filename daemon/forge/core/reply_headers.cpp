/*
 * Turns raw reply headers into numbers, rate limits and waiting times, with an empty result
 * instead of an error when a value does not read. Named lookups go through find_header, a
 * visible-ASCII check and parse_u64_text, and a rate limit is three such reads. The date parser
 * eats its text from the front with small helpers that shorten one shared string_view, so its
 * steps must follow the order of the date's fields.
 */
#include "daemon/forge/core/reply_headers.hpp"

#include <time.h>

#include <array>
#include <cctype>

#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

// The digits are gone from s and out is written even when too few were found, so a caller must
// give up on false. Callers ask for at most four digits, which keeps v far from overflow.
bool read_number(std::string_view& s, int min_digits, int max_digits, int& out) {
  int n = 0, v = 0;
  while (n < max_digits && !s.empty() && s.front() >= '0' && s.front() <= '9') {
    v = v * 10 + (s.front() - '0');
    s.remove_prefix(1);
    ++n;
  }
  out = v;
  return n >= min_digits;
}

void skip_space(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// The zone's offset east of UTC in seconds.
std::optional<int> read_zone(std::string_view zone) {
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    for (char c : zone.substr(1))
      if (c < '0' || c > '9') return std::nullopt;
    // "-0530" gives hours 5 and minutes 30, so 19800 seconds, returned as -19800.
    int hours = (zone[1] - '0') * 10 + (zone[2] - '0'), minutes = (zone[3] - '0') * 10 + (zone[4] - '0');
    if (minutes > 59) return std::nullopt;
    int offset = hours * 3600 + minutes * 60;
    return zone[0] == '-' ? -offset : offset;
  }
  static constexpr std::pair<std::string_view, int> kNamed[] = {
      {"GMT", 0}, {"UT", 0}, {"UTC", 0}, {"Z", 0}, {"EST", -5}, {"EDT", -4}, {"CST", -6},
      {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
  for (auto [name, hours] : kNamed)
    if (text::iequals_ascii(zone, name)) return hours * 3600;
  return std::nullopt;
}

}  // namespace

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (text::iequals_ascii(h.name, name)) return &h.value;
  return nullptr;
}

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  return true;
}

std::optional<std::uint64_t> parse_u64_text(std::string_view text) {
  text = text::trim_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v =
    // 1844674407370955161 a next digit of 5 passes and gives exactly UINT64_MAX, while for 6 the
    // bound drops to 1844674407370955160 and the text is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint64_t> read_header_number(const Headers& headers, std::string_view name) {
  const std::string* value = find_header(headers, name);
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  return parse_u64_text(*value);
}

std::optional<GithubRateLimit> read_rate_limit_headers(const Headers& headers) {
  auto reset = read_header_number(headers, "x-ratelimit-reset");
  auto limit = read_header_number(headers, "x-ratelimit-limit");
  auto remaining = read_header_number(headers, "x-ratelimit-remaining");
  // Years beyond 9999 are no time a reply means.
  constexpr std::uint64_t kLastSecond = 253402300799;
  // The upper bound also keeps the cast to a signed 64-bit value in range.
  if (!reset || !limit || !remaining || *reset > kLastSecond) return std::nullopt;
  return GithubRateLimit{*limit, *remaining, Timestamp(static_cast<std::int64_t>(*reset), 0)};
}

std::optional<std::int64_t> parse_rfc2822_date(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  skip_space(s);
  // The weekday may be missing; when present it must be a known name, but it is not compared with
  // the date.
  if (auto comma = s.find(','); comma != std::string_view::npos) {
    static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    bool known = false;
    for (auto d : kDays) known = known || text::iequals_ascii(text::trim_space(s.substr(0, comma)), d);
    if (!known) return std::nullopt;
    s.remove_prefix(comma + 1);
  }
  skip_space(s);
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!read_number(s, 1, 2, day)) return std::nullopt;
  skip_space(s);
  if (s.size() < 3) return std::nullopt;
  int month = -1;
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (text::iequals_ascii(s.substr(0, 3), kMonths[i])) month = static_cast<int>(i);
  if (month < 0) return std::nullopt;
  s.remove_prefix(3);
  skip_space(s);
  if (!read_number(s, 4, 4, year)) return std::nullopt;
  skip_space(s);
  if (!read_number(s, 2, 2, hour) || !take(s, ':') || !read_number(s, 2, 2, minute)) return std::nullopt;
  // Seconds may be left out, but once the second colon is eaten two digits must follow.
  if (take(s, ':') && !read_number(s, 2, 2, second)) return std::nullopt;
  skip_space(s);
  auto zone = read_zone(text::trim_space(s));
  if (!zone) return std::nullopt;
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC and rewrites tm to a real date: 31 Feb 2023 comes back as 3
  // March, so a changed tm_mday exposes a day the month lacks.
  time_t t = ::timegm(&tm);
  if (tm.tm_mday != day) return std::nullopt;  // 31 Feb and the like
  // A zone east of UTC is ahead of it, so 10:00 +0200 becomes 08:00 UTC by subtracting 7200.
  return static_cast<std::int64_t>(t) - *zone;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value, Timestamp now) {
  value = text::trim_space(value);
  if (auto n = parse_u64_text(value)) return n;
  auto date = parse_rfc2822_date(value);
  if (!date) return std::nullopt;
  // Whole seconds from now, the fraction of now counting against the wait.
  std::int64_t ahead = *date - now.seconds() - (now.nanos() > 0 ? 1 : 0);
  // With now at 100.5 s and a date at 103 s, ahead is 103 - 100 - 1 = 2. The clamp keeps a past
  // date from turning into a huge unsigned wait.
  return ahead > 0 ? static_cast<std::uint64_t>(ahead) : 0;
}

}  // namespace wendro::forge
