// Cron expressions: the next matching second after an instant, in UTC and on the local clock,
// the two numberings of the days of the week, and what is refused.

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "util/cron/cron_expression.hpp"

namespace wendro {
namespace {

// Takes the value without a check, so the text must be a valid timestamp.
Timestamp at(std::string_view text) { return Timestamp::parse_rfc3339(text).value(); }

TEST(CronExpression, NextMatchingSecond) {
  struct Case {
    const char* expression;
    const char* after;
    const char* next;  // nullptr: never again
  };
  // The fields are second, minute, hour, day of month, month and day of week, with an optional
  // year. In "0 5-10/5,50 * * * *" the minutes are 5, 10 and 50, so after 00:06 comes 00:10. In "0
  // 0 0 13 * 5" either day field may match, and Friday 3 January comes before the 13th.
  const Case cases[] = {
      {"0 0 2 * * *", "2025-01-01T00:00:00Z", "2025-01-01T02:00:00Z"},
      {"0 0 2 * * *", "2025-01-01T02:00:00Z", "2025-01-02T02:00:00Z"},  // strictly after
      {"*/15 * * * * *", "2025-01-01T00:00:07.5Z", "2025-01-01T00:00:15Z"},
      {"0 30 9 * * MON-FRI", "2025-01-03T10:00:00Z", "2025-01-06T09:30:00Z"},
      {"0 0 0 * * 7", "2025-01-01T00:00:00Z", "2025-01-05T00:00:00Z"},  // 7 and 0 are Sunday
      {"0 0 0 13 * 5", "2025-01-01T00:00:00Z", "2025-01-03T00:00:00Z"},  // the 13th or a Friday
      {"0 0 0 29 2 ?", "2025-01-01T00:00:00Z", "2028-02-29T00:00:00Z"},
      {"59 59 23 31 12 *", "2025-06-01T00:00:00Z", "2025-12-31T23:59:59Z"},
      {"0 0 12 1 jan ? 2026", "2025-03-01T00:00:00Z", "2026-01-01T12:00:00Z"},
      {"0 5-10/5,50 * * * *", "2025-01-01T00:06:00Z", "2025-01-01T00:10:00Z"},
      {"0 0 0 30 2 *", "2025-01-01T00:00:00Z", nullptr},
      {"0 0 12 1 1 ? 2024", "2025-01-01T00:00:00Z", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " after " + c.after);
    auto e = CronExpression::parse(c.expression);
    ASSERT_TRUE(e) << e.error().message();
    auto next = e->next_after(at(c.after));
    if (c.next) {
      ASSERT_TRUE(next);
      EXPECT_EQ(next->to_rfc3339(), c.next);
    } else {
      // A well-formed expression may have no match left: 30 February does not exist, and 2024 is
      // over at the starting instant.
      EXPECT_FALSE(next);
    }
  }
}

TEST(CronExpression, Refusals) {
  // Covers five and eight fields, values out of range, a zero step, a reversed range, an empty
  // list item, unknown names, ? for the seconds and the year 1969.
  for (const char* text : {"0 0 2 * *", "0 0 2 * * * * *", "60 * * * * *", "* * * * 13 *", "*/0 * * * * *",
                           "5-1 * * * * *", "? * * * * *", "* * * * FOO *", "* * * * * 8", "1,,2 * * * * *", "",
                           "a * * * * *", "* * * * * * 1969"}) {
    EXPECT_FALSE(CronExpression::parse(text)) << text;
  }
}

TEST(CronExpression, WeekdaysFromOne) {
  // 14 June 2026 is a Sunday.
  auto sunday_one = CronExpression::parse("0 0 12 * * 1", CronWeekdays::SundayOne);
  ASSERT_TRUE(sunday_one);
  EXPECT_EQ(sunday_one->next_after(at("2026-06-10T00:00:00Z")), at("2026-06-14T12:00:00Z"));
  // Here 7 is Saturday the 13th, while the default numbering reads 7 as Sunday.
  auto saturday = CronExpression::parse("0 0 12 * * 7", CronWeekdays::SundayOne);
  EXPECT_EQ(saturday->next_after(at("2026-06-10T00:00:00Z")), at("2026-06-13T12:00:00Z"));
  // Names do not shift with the numbering: mon is still Monday the 15th.
  EXPECT_EQ(CronExpression::parse("0 0 12 * * mon", CronWeekdays::SundayOne)->next_after(at("2026-06-10T00:00:00Z")),
            at("2026-06-15T12:00:00Z"));
  // Numbers start at 1 in this mode, so 0 is refused, though the default takes it as Sunday.
  EXPECT_FALSE(CronExpression::parse("0 0 12 * * 0", CronWeekdays::SundayOne));
  EXPECT_TRUE(CronExpression::parse("0 0 12 * * 0"));
}

TEST(CronExpression, LocalClockPassesOverSkippedAndRepeatedTimes) {
  const char* before = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards the pointer serves
  // just to tell an unset variable from an empty one, so that the end of the test can restore
  // either state.
  const std::string saved = before ? before : "";
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  auto e = CronExpression::parse("0 30 1 * * *");
  ASSERT_TRUE(e);
  // 01:30 EDT is 05:30 UTC.
  EXPECT_EQ(e->next_after_local(at("2026-06-10T00:00:00Z")), at("2026-06-10T05:30:00Z"));
  // 1 November 2026: 01:30 happens twice and is passed over; 2 November 01:30 EST is 06:30 UTC.
  EXPECT_EQ(e->next_after_local(at("2026-11-01T00:00:00Z")), at("2026-11-02T06:30:00Z"));
  // 8 March 2026: 02:30 does not exist.
  auto skipped = CronExpression::parse("0 30 2 * * *");
  // The search starts at midnight EST. Clocks go from 02:00 to 03:00 that day, so the match is
  // 02:30 EDT on the 9th, four hours behind UTC.
  EXPECT_EQ(skipped->next_after_local(at("2026-03-08T05:00:00Z")), at("2026-03-09T06:30:00Z"));
  if (before)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace wendro
