/*
 * Turns cron text into one bitset per field and searches the calendar for the next second that
 * fits them all. Parsing reads each white-space separated part against a table of ranges and
 * names, and also notes whether the day fields were wildcards and whether a year was given. The
 * search runs on a wall clock counted like UTC seconds. UTC and local time share it and differ
 * only in the callback that turns a matching wall second into an instant or refuses it.
 */
#include "util/cron/cron_expression.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "util/text/ascii.hpp"

namespace wendro {

namespace {

struct Field {
  const char* name;
  unsigned low, high;
  const std::array<std::string_view, 12>* names;  // value `low + i` for names[i], when any
};

constexpr std::array<std::string_view, 12> kMonthNames{"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 12> kWeekdayNames{"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Indexed by a part's position in the text, so the order must stay that of the fields. Day of week
// runs to 7 because 0 and 7 both mean Sunday; kWeekdaysFromOne takes its place when Sunday is 1.
constexpr Field kFields[] = {
    {"seconds", 0, 59, nullptr},   {"minutes", 0, 59, nullptr},        {"hours", 0, 23, nullptr},
    {"day of month", 1, 31, nullptr}, {"month", 1, 12, &kMonthNames}, {"day of week", 0, 7, &kWeekdayNames},
    {"year", 1970, 2100, nullptr},
};
constexpr Field kWeekdaysFromOne{"day of week", 1, 7, &kWeekdayNames};

// Does not check a number against the field's range; read_field does. A name counts from `low`, so
// "mon" gives 1 when Sunday is 0 and 2 when Sunday is 1. Signs, trailing characters and numbers
// too large for unsigned give none.
std::optional<unsigned> read_value(std::string_view text, const Field& f) {
  if (f.names && text.size() == 3) {
    const std::string lower = text::ascii_lower(text);
    for (std::size_t i = 0; i < f.names->size(); ++i)
      if (!(*f.names)[i].empty() && (*f.names)[i] == lower) return f.low + static_cast<unsigned>(i);
  }
  unsigned v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// The values of one field as a bit per value (bit 0 = `low`); whether it was a wildcard.
Result<bool> read_field(std::string_view text, const Field& f, bool day_field, std::vector<bool>& bits) {
  bits.assign(f.high - f.low + 1, false);
  auto bad = [&](std::string_view why) { return failf("{} field '{}': {}", f.name, text, why); };
  bool wildcard = text == "*" || text == "?";
  if (!day_field && text.find('?') != std::string_view::npos) return bad("'?' is only for the day fields");
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // A trailing comma leaves start equal to the size, so "1," yields one more, empty item and is
    // refused.
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    unsigned step = 1;
    if (auto slash = item.find('/'); slash != std::string_view::npos) {
      auto s = read_value(item.substr(slash + 1), Field{f.name, 1, 0, nullptr});
      if (!s || *s == 0) return bad("a step is a whole number above 0");
      step = *s;
      item = item.substr(0, slash);
    }
    unsigned from = f.low, to = f.high;
    if (item != "*" && item != "?") {
      auto dash = item.find('-');
      auto a = read_value(item.substr(0, dash), f);
      if (!a) return bad("not a value");
      from = *a;
      to = *a;
      if (dash != std::string_view::npos) {
        auto b = read_value(item.substr(dash + 1), f);
        if (!b) return bad("not a value");
        to = *b;
      } else if (step != 1) {
        to = f.high;  // "a/n": from a to the end
      }
    }
    if (from < f.low || to > f.high) return bad(fmt::format("values run from {} to {}", f.low, f.high));
    // Also catches a start beyond the field's end, as in "70/5" for seconds, where from is 70 and
    // to is 59. With Sunday as 0, "sat-sun" is refused here, being 6 to 0.
    if (from > to) return bad("a range runs upwards");
    for (unsigned v = from; v <= to; v += step) bits[v - f.low] = true;
  }
  return wildcard;
}

template <std::size_t N>
void set_bits(std::bitset<N>& out, const std::vector<bool>& bits, unsigned offset) {
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out.set(i + offset);
}

}  // namespace

Result<CronExpression> CronExpression::parse(std::string_view text, CronWeekdays weekdays) {
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) parts.push_back(text.substr(i, j - i));
    i = j;
  }
  if (parts.size() != 6 && parts.size() != 7)
    return failf("a cron expression has 6 or 7 fields, this one has {}", parts.size());
  CronExpression e;
  std::vector<bool> bits;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool from_one = i == 5 && weekdays == CronWeekdays::SundayOne;
    auto wildcard = read_field(parts[i], from_one ? kWeekdaysFromOne : kFields[i], i == 3 || i == 5, bits);
    if (!wildcard) return std::unexpected(wildcard.error());
    switch (i) {
      case 0: set_bits(e.seconds_, bits, 0); break;
      case 1: set_bits(e.minutes_, bits, 0); break;
      case 2: set_bits(e.hours_, bits, 0); break;
      case 3:
        // Bit 0 stands for the field's lowest value, here 1, so the offset moves day 15 from bit
        // 14 to index 15.
        set_bits(e.days_, bits, 1);
        e.any_day_ = *wildcard;
        break;
      case 4: set_bits(e.months_, bits, 1); break;
      case 5:
        for (std::size_t d = 0; d < bits.size(); ++d)
          if (bits[d]) e.weekdays_.set(d % 7);  // counting from 0, 7 is Sunday again; from 1, bit 0 is Sunday
        e.any_weekday_ = *wildcard;
        break;
      case 6:
        set_bits(e.years_, bits, 0);
        // Even a "*" given as the year confines the search to 1970 to 2100; leaving the field out
        // does not.
        e.any_year_ = false;
        break;
    }
  }
  return e;
}

// A wildcard day field must stay out of the either-or rule, or its full set of bits would match
// every day. With 13 and "fri" given, the 13th and every Friday match.
bool CronExpression::day_matches(unsigned day, unsigned weekday) const {
  if (any_day_ && any_weekday_) return true;
  if (any_day_) return weekdays_.test(weekday);
  if (any_weekday_) return days_.test(day);
  return days_.test(day) || weekdays_.test(weekday);
}

// Moves t forward, testing from the year down to the second. A mismatch jumps to the start of the
// next unit and tests from the year again, since the jump may cross into a new day, month or year:
// at 23:10 with hour 23 not set, hours(24) is the next midnight. A second that `accept` refuses is
// stepped over.
template <class Accept>
std::optional<Timestamp> CronExpression::first_match(std::int64_t from, Accept&& accept) const {
  using namespace std::chrono;
  // Every pattern of days repeats within 400 years of the calendar.
  sys_seconds t{seconds(from)};
  // Ends the search for dates that never come, such as 30 February: starting in 2026, it gives up
  // once the year passes 2427.
  const int last_year = static_cast<int>(year_month_day(floor<days>(t)).year()) + 401;
  for (;;) {
    const sys_days day = floor<days>(t);
    const year_month_day ymd(day);
    const int y = static_cast<int>(ymd.year());
    const unsigned m = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
    if (y > last_year || (!any_year_ && y > 2100)) return std::nullopt;
    if (!any_year_ && (y < 1970 || !years_.test(static_cast<std::size_t>(y - 1970)))) {
      t = sys_days(year(y + 1) / January / 1);
      continue;
    }
    if (!months_.test(m)) {
      t = sys_days((ymd.year() / ymd.month() + months(1)) / 1);
      continue;
    }
    if (!day_matches(d, weekday(day).c_encoding())) {
      t = day + days(1);
      continue;
    }
    const hh_mm_ss clock(t - day);
    const auto h = static_cast<std::size_t>(clock.hours().count());
    const auto min = static_cast<std::size_t>(clock.minutes().count());
    const auto s = static_cast<std::size_t>(clock.seconds().count());
    if (!hours_.test(h)) {
      t = day + hours(h + 1);
      continue;
    }
    if (!minutes_.test(min)) {
      t = day + hours(h) + minutes(min + 1);
      continue;
    }
    if (!seconds_.test(s)) {
      t += seconds(1);
      continue;
    }
    if (auto at = accept(t.time_since_epoch().count())) return Timestamp(*at, 0);
    t += seconds(1);
  }
}

std::optional<Timestamp> CronExpression::next_after(Timestamp after) const {
  return first_match(after.seconds() + 1, [](std::int64_t s) { return std::optional<std::int64_t>(s); });
}

namespace {

// The wall clock of the local time zone at `s`, counted like UTC seconds.
std::optional<std::int64_t> local_wall(std::int64_t s) {
  const std::time_t t = static_cast<std::time_t>(s);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return std::nullopt;
  return s + tm.tm_gmtoff;
}

// The one instant whose local wall clock is `wall`; none when the wall time is skipped or
// repeated by a daylight-saving change.
std::optional<std::int64_t> unique_instant(std::int64_t wall) {
  // Every offset in use lies within a day of UTC; the instants with this wall clock are among
  // `wall - offset` for the offsets in effect around it.
  std::optional<std::int64_t> found;
  int count = 0;
  std::int64_t seen_offsets[2] = {0, 0};
  int offsets = 0;
  // Looking a day to either side finds the offsets before and after a nearby change.
  for (std::int64_t probe : {wall - 86400, wall, wall + 86400}) {
    const std::time_t t = static_cast<std::time_t>(probe);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) continue;
    bool known = false;
    for (int i = 0; i < offsets; ++i) known = known || seen_offsets[i] == tm.tm_gmtoff;
    if (known || offsets == 2) continue;
    seen_offsets[offsets++] = tm.tm_gmtoff;
  }
  // An offset counts only if converting back gives the same wall time. Where clocks go from +1 to
  // +2 hours at 02:00, 02:30 converts back to 03:30 and 01:30, so neither fits; when they go back
  // at 03:00, both fit 02:30 and the count of 2 refuses it.
  for (int i = 0; i < offsets; ++i) {
    const std::int64_t instant = wall - seen_offsets[i];
    if (local_wall(instant) == wall) {
      ++count;
      found = instant;
    }
  }
  if (count != 1) return std::nullopt;
  return found;
}

}  // namespace

std::optional<Timestamp> CronExpression::next_after_local(Timestamp after) const {
  const auto wall = local_wall(after.seconds());
  if (!wall) return std::nullopt;
  return first_match(*wall + 1, [&](std::int64_t w) -> std::optional<std::int64_t> {
    auto at = unique_instant(w);
    if (at && *at <= after.seconds()) return std::nullopt;  // a wall time repeated before `after`
    return at;
  });
}

}  // namespace wendro
