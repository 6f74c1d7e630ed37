#pragma once
// A project's spending of today: the day's spend each run's bookkeeping keeps, added up over the
// project's runs for today's local date, against the project's daily limit.

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

class FactoryEngine;

// One run as the store loads it: its record and its bookkeeping.
struct StoredRun {
  FactoryItem item;
  Internal internal;
};

// The calendar date of `at` on the local clock of the process's time zone.
CalendarDate local_date(Timestamp at);

// The sum of the project's runs' spend recorded for `today`.
std::int64_t today_cost_micros(const Uuid& project_id, const std::vector<StoredRun>& runs, const CalendarDate& today);

// The same over runs already picked out as the project's.
std::int64_t today_cost_micros(const std::vector<const StoredRun*>& project_runs, const CalendarDate& today);

// True when the project has a daily limit and today's spend is at it or above.
bool daily_limit_reached(std::optional<std::int64_t> limit_micros, const Uuid& project_id,
                          const std::vector<StoredRun>& runs, const CalendarDate& today);

// The daily limit the tick last read from the project's rules; none without an entry or a limit.
std::optional<std::int64_t> daily_spend_limit(const FactoryEngine& engine, const Uuid& project_id);

}  // namespace wendro::factory
