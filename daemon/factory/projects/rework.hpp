#pragma once
// Whether merged work was changed again soon: for three weeks after a run merged, the target
// branch's later commits are read from the project's mirror, and a commit in that window that
// touches a file the run changed marks the run as reworked (the project's statistics count it).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "util/clock.hpp"
#include "util/timestamp.hpp"

namespace wendro::factory {

inline constexpr std::int64_t kReworkWindowSeconds = 1'814'400;  // 21 days

// From `git log --format=%H%x09%ct --name-only`: whether a commit made at most 21 days after
// `merged_at` changed one of `merged_files` (exact paths).
bool log_shows_rework(std::string_view log, const std::vector<std::string>& merged_files, Timestamp merged_at);
inline bool merge_reworked(std::string_view log, const std::vector<std::string>& merged_files, Timestamp merged_at) {
  return log_shows_rework(log, merged_files, merged_at);
}

// When the loop's last rework pass began, on the loop's clock; none before the first.
struct ReworkSchedule {
  std::optional<Clock::SteadyTime> last;
};

// The loop's step after each tick: at most once an hour on `clock`, the undecided merged runs of
// this node's folder projects are checked in the background on `executor`; failures are logged.
// True when a pass was started.
bool check_reworks(std::shared_ptr<const FactoryEngine> engine, const boost::asio::any_io_executor& executor, const Clock& clock,
                   ReworkSchedule& schedule);

// One pass over the runs at `now`, awaited (what the background step runs).
boost::asio::awaitable<void> check_reworks_now(const FactoryEngine& engine, Timestamp now);

}  // namespace wendro::factory
