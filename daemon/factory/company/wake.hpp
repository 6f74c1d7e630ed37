#pragma once
// An employee's wake schedule: "every <n>m|h" after its last turn, or a cron expression of the
// node's local time (five fields get a leading seconds field); and its next wake.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/cron/cron_expression.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::factory {

inline constexpr std::int64_t kMinWakeSeconds = 900;

struct WakeSchedule {
  std::optional<std::int64_t> interval_seconds;  // set for "every <n>m|h"
  std::string cron;                              // the six-field expression otherwise
};

// The trimmed wake text read; the errors name it whole. Days of the week count from 1 (Sunday)
// to 7 (Saturday), or go by name.
Result<WakeSchedule> parse_wake(std::string_view text);

// When the employee next wakes by its schedule: an interval counts from the last turn (now when
// there was none, and never before now); a cron schedule takes the first local time after the
// later of now and the last turn. A schedule that gives nothing wakes a day later.
Timestamp next_wake(const WakeSchedule& schedule, std::optional<Timestamp> last_turn, Timestamp now);

}  // namespace wendro::factory
