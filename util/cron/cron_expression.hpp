#pragma once
// Cron expressions of six fields, seconds first (seconds, minutes, hours, day of month, month,
// day of week), with an optional seventh, the year; evaluated in UTC, or in the process's local
// time zone.
//
// Each field is "*" (or "?" for the two day fields), a value, a range "a-b", a step "*/n",
// "a/n" or "a-b/n", or a comma-separated list of those. Months and weekdays may be written by
// their English three-letter names, in any letter case. Weekdays count from Sunday: 0 and 7
// are Sunday, 1 Monday, ..., 6 Saturday. When both day fields are restricted, a day matches
// when either matches (the traditional cron rule); otherwise the restricted one decides.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro {

// How the day-of-week field numbers the days (names read the same either way).
enum class CronWeekdays : std::uint8_t {
  SundayZero,  // 0 and 7 Sunday, 1 Monday, ..., 6 Saturday
  SundayOne,   // 1 Sunday, 2 Monday, ..., 7 Saturday
};

class CronExpression {
 public:
  // The error names the field and what is wrong with it.
  static Result<CronExpression> parse(std::string_view text, CronWeekdays weekdays = CronWeekdays::SundayZero);

  // The first whole second strictly after `after` that the expression matches; none when no
  // later second matches (a year field in the past, or a day that never exists such as 30 February).
  std::optional<Timestamp> next_after(Timestamp after) const;

  // The same on the local clock of the process's time zone: the first whole local second after
  // `after` that matches and that exists exactly once on the time line (a time a daylight-saving
  // change skips or repeats is passed over).
  std::optional<Timestamp> next_after_local(Timestamp after) const;

 private:
  CronExpression() = default;
  std::bitset<60> seconds_, minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_;      // 1..31
  std::bitset<13> months_;    // 1..12
  std::bitset<7> weekdays_;   // 0 = Sunday
  std::bitset<131> years_;    // 1970..2100, when a year field is given
  bool any_year_ = true;
  bool any_day_ = true, any_weekday_ = true;

  bool day_matches(unsigned day, unsigned weekday) const;
  // The first matching second of a wall clock counted like UTC, from `from` on, that `accept`
  // takes (it maps the wall second to an instant, or refuses it).
  template <class Accept>
  std::optional<Timestamp> first_match(std::int64_t from, Accept&& accept) const;
};

}  // namespace wendro
