/*
 * Turns an employee's wake text into a schedule and computes when it is next due. parse_wake
 * accepts either an interval or a cron expression and refuses what it cannot read, so the schedule
 * holds seconds or a checked cron text. next_wake then counts intervals from the last turn and
 * looks up cron times on the local calendar.
 */
#include "daemon/factory/company/wake.hpp"

#include <charconv>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
      ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !(text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
      ++pos;
    if (pos > start) out.push_back(text.substr(start, pos - start));
  }
  return out;
}

Result<WakeSchedule> parse_interval(std::string_view text) {
  // Skips the six characters of "every ", which parse_wake has checked: "every 2h" leaves "2h".
  const std::string_view rest = text::trim_unicode_space(text.substr(6));
  const std::string bad_unit = fmt::format("'{}' is not 'every <n>m' or 'every <n>h'", text);
  if (rest.empty() || (rest.back() != 'm' && rest.back() != 'h')) return fail(bad_unit);
  const std::int64_t unit = rest.back() == 'm' ? 60 : 3600;
  const std::string_view digits = text::trim_unicode_space(rest.substr(0, rest.size() - 1));
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole text must be digits: "1.5h" stops at the point and is refused.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    const char* why = digits.empty() ? "cannot parse integer from empty string"
                      : ec == std::errc::result_out_of_range ? "number too large to fit in target type"
                                                             : "invalid digit found in string";
    return std::unexpected(Error(why).context(bad_unit));
  }
  // Dividing the limit first keeps n * unit from overflowing, with a factor of 1000 to spare.
  if (n > std::numeric_limits<std::int64_t>::max() / unit / 1000)
    return failf("'{}' is longer than the schedule can hold", text);
  if (n * unit < kMinWakeSeconds) return failf("'{}' is shorter than 15 minutes", text);
  return WakeSchedule{n * unit, {}};
}

}  // namespace

Result<WakeSchedule> parse_wake(std::string_view text) {
  if (text.starts_with("every ")) return parse_interval(text);
  const auto fields = split_fields(text);
  std::string cron;
  if (fields.size() == 5)
    cron = fmt::format("0 {}", fmt::join(fields, " "));
  else if (fields.size() == 6)
    cron = fmt::format("{}", fmt::join(fields, " "));
  else
    return failf("'{}' is not 'every <n>h' or a 5-field cron expression", text);
  if (auto parsed = CronExpression::parse(cron, CronWeekdays::SundayOne); !parsed)
    return failf("'{}' is not a cron expression: {}", text, parsed.error().to_string());
  return WakeSchedule{std::nullopt, std::move(cron)};
}

Timestamp next_wake(const WakeSchedule& schedule, std::optional<Timestamp> last_turn, Timestamp now) {
  if (schedule.interval_seconds) {
    if (!last_turn) return now;
    const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 2;
    // Compared by subtraction so that the sum cannot overflow; a later time is capped at the
    // limit.
    const std::int64_t due = last_turn->seconds() > limit - *schedule.interval_seconds
                                 ? limit
                                 : last_turn->seconds() + *schedule.interval_seconds;
    const Timestamp at(due, last_turn->nanos());
    // An overdue wake is due at once: last turn 1000, interval 900 and now 2500 give 2500, not
    // 1900.
    return at > now ? at : now;
  }
  // A last turn ahead of the clock becomes the base, so a clock set back does not repeat a cron
  // time.
  const Timestamp base = last_turn && *last_turn > now ? *last_turn : now;
  const Timestamp a_day_later(base.seconds() + 86400, base.nanos());
  auto cron = CronExpression::parse(schedule.cron, CronWeekdays::SundayOne);
  // An expression that cannot be read or has no next time is tried again a day later.
  if (!cron) return a_day_later;
  return cron->next_after_local(base).value_or(a_day_later);
}

}  // namespace wendro::factory
