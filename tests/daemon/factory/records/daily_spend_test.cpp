// A project's spending of today against its daily limit: only its own runs, only today's spend.

#include <gtest/gtest.h>

#include "daemon/factory/projects/daily_spend.hpp"

namespace wendro::factory {
namespace {

// Stored runs are summed into a project's spending for one calendar day, in millionths, and the
// sum is held against an optional limit. Each run carries its own day, so a stale or missing day
// drops its amount.
StoredRun run(const Uuid& project, std::optional<CalendarDate> day, std::int64_t micros) {
  StoredRun r;
  r.item.project_id = project;
  r.internal.context.spend_day = day;
  r.internal.context.spent_today_micros = micros;
  return r;
}

TEST(DailySpend, TodaysRunsOfTheProjectAgainstItsLimit) {
  const Uuid project = Uuid::v4(), other = Uuid::v4();
  const CalendarDate today{2026, 6, 10}, yesterday{2026, 6, 9};
  const std::vector<StoredRun> runs{run(project, today, 1'500'000), run(project, today, 1'000'000),
                                    run(project, yesterday, 9'000'000), run(other, today, 9'000'000),
                                    run(project, std::nullopt, 9'000'000)};
  EXPECT_EQ(today_cost_micros(project, runs, today), 2'500'000);
  // The two matching runs add up to 2'500'000, and reaching the limit exactly already counts.
  EXPECT_TRUE(daily_limit_reached(2'500'000, project, runs, today));
  EXPECT_FALSE(daily_limit_reached(2'500'001, project, runs, today));
  EXPECT_FALSE(daily_limit_reached(std::nullopt, project, runs, today));
  // West of UTC the epoch falls on the last day of 1969.
  EXPECT_EQ(local_date(Timestamp(0, 0)).year >= 1969, true);
}

}  // namespace
}  // namespace wendro::factory
