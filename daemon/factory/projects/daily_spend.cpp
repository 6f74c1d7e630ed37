/*
 * Adds up what a project's runs spent on one calendar day and holds the sum against a limit, both
 * in millionths of a dollar. Both sums go through add_spend, which decides what counts and keeps
 * the total in range. Callers pass the day in, so one date can serve a whole pass over the runs.
 */
#include "daemon/factory/projects/daily_spend.hpp"

#include <ctime>
#include <limits>

#include "daemon/factory/engine/engine.hpp"

namespace wendro::factory {

CalendarDate local_date(Timestamp at) {
  const std::time_t t = static_cast<std::time_t>(at.seconds());
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. A failed
  // conversion gives a default date.
  if (!::localtime_r(&t, &tm)) return CalendarDate{};
  return CalendarDate{tm.tm_year + 1900, static_cast<std::uint8_t>(tm.tm_mon + 1), static_cast<std::uint8_t>(tm.tm_mday)};
}

namespace {

void add_spend(std::int64_t& total, const StoredRun& run, const CalendarDate& today) {
  // A run's figure belongs to the day stored beside it, so one last charged yesterday adds nothing
  // today.
  if (run.internal.context.spend_day != today) return;
  const std::int64_t spent = run.internal.context.spent_today_micros;
  // The sum stops at the largest int64 instead of overflowing. Testing spent > 0 first keeps max -
  // spent itself in range.
  total = spent > 0 && total > std::numeric_limits<std::int64_t>::max() - spent ? std::numeric_limits<std::int64_t>::max()
                                                                               : total + spent;
}

}  // namespace

std::int64_t today_cost_micros(const Uuid& project_id, const std::vector<StoredRun>& runs, const CalendarDate& today) {
  std::int64_t total = 0;
  for (const StoredRun& run : runs)
    if (run.item.project_id == project_id) add_spend(total, run, today);
  return total;
}

std::int64_t today_cost_micros(const std::vector<const StoredRun*>& project_runs, const CalendarDate& today) {
  std::int64_t total = 0;
  for (const StoredRun* run : project_runs) add_spend(total, *run, today);
  return total;
}

bool daily_limit_reached(std::optional<std::int64_t> limit_micros, const Uuid& project_id,
                          const std::vector<StoredRun>& runs, const CalendarDate& today) {
  // A limit of 0 is reached at once, as 0 >= 0 holds; without a limit the runs are not added up.
  return limit_micros && today_cost_micros(project_id, runs, today) >= *limit_micros;
}

std::optional<std::int64_t> daily_spend_limit(const FactoryEngine& engine, const Uuid& project_id) {
  const auto limits = engine.project_limits();
  const auto found = limits.find(project_id);
  return found == limits.end() ? std::nullopt : found->second.daily_limit_micros;
}

}  // namespace wendro::factory
