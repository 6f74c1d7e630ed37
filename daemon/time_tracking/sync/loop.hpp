#pragma once
// The task that runs this node's connectors: every minute, a full run of each connector whose
// interval has passed; 30 seconds after time data changed, a change run of every active one.
// Runs are awaited one after another; a failed run is logged and the pass goes on.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/time_tracking/service.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::time_tracking {

inline constexpr std::chrono::seconds kSyncTick{60};
inline constexpr std::chrono::seconds kChangeDelay{30};

// Monotonic start of the last interval run of each target.
class IntervalRuns {
 public:
  // True, and the start noted, when the target never ran or `period` has passed since.
  bool take_if_due(const std::string& target, std::chrono::seconds period, Clock::SteadyTime now);

 private:
  std::mutex mutex_;  // "interval lock"
  std::map<std::string, Clock::SteadyTime> last_;
};

// One pass of each kind (the loop's steps, for tests).
boost::asio::awaitable<void> run_interval_pass(const TimeServices& services, IntervalRuns& runs, Clock& clock);
boost::asio::awaitable<void> run_change_pass(const TimeServices& services);

void start_time_sync_loop(const boost::asio::any_io_executor& executor, std::shared_ptr<const TimeServices> services);

}  // namespace wendro::daemon::time_tracking
