/*
 * One coroutine drives all connector runs and tells two kinds of wake-up apart by the result of
 * its wait. A reported change leads, after a delay, to a change pass, and a wait that runs out
 * leads to an interval pass. Both passes load the active connectors afresh, so config edits count
 * from the next pass on. The interval times live in the coroutine itself, so after a start each
 * connector with an interval is due at the first interval pass.
 */
#include "daemon/time_tracking/sync/loop.hpp"

#include "daemon/core/spawn_logged.hpp"
#include "daemon/time_tracking/store.hpp"
#include "daemon/time_tracking/sync/connector_sync.hpp"

namespace wendro::daemon::time_tracking {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> sync_loop(std::shared_ptr<const TimeServices> services) {
  Clock& clock = Clock::real();
  IntervalRuns runs;
  for (;;) {
    // The deadline is computed anew each round, so the tick counts from the end of the previous
    // pass.
    const bool changed = co_await services->time_changed->wait_until(clock, clock.now_steady() + kSyncTick);
    if (changed) {
      co_await clock.wait_for(kChangeDelay);
      co_await run_change_pass(*services);
    } else {
      co_await run_interval_pass(*services, runs, clock);
    }
  }
}

}  // namespace

// With a period of 900 s and a run noted at second 0, a call at 899 returns false and one at 900
// returns true.
bool IntervalRuns::take_if_due(const std::string& target, std::chrono::seconds period, Clock::SteadyTime now) {
  std::lock_guard guard(mutex_);
  auto it = last_.find(target);
  if (it != last_.end() && now - it->second < period) return false;
  // Noted before the run starts, so a failed run also waits a full period for its next turn.
  last_[target] = now;
  return true;
}

asio::awaitable<void> run_interval_pass(const TimeServices& services, IntervalRuns& runs, Clock& clock) {
  for (const auto& config : load_active_connectors(services)) {
    // Zero turns interval runs off; change passes still include the connector.
    if (config.interval_minutes == 0) continue;
    const std::string target = store::connector_target(config);
    const std::chrono::seconds period(static_cast<std::int64_t>(config.interval_minutes) * 60);
    if (!runs.take_if_due(target, period, clock.now_steady())) continue;
    auto ran = co_await run_time_sync(services, target, true);
    if (!ran) time_sync_log().warn("time sync: interval run failed", {log::kv("target", target), log::kv("error", ran.error().to_string())});
  }
}

asio::awaitable<void> run_change_pass(const TimeServices& services) {
  for (const auto& config : load_active_connectors(services)) {
    const std::string target = store::connector_target(config);
    auto ran = co_await run_time_sync(services, target, false);
    if (!ran) time_sync_log().warn("time sync: run failed", {log::kv("target", target), log::kv("error", ran.error().to_string())});
  }
}

// The coroutine takes the shared pointer by value, which keeps the services alive for the
// references the passes hold.
void start_time_sync_loop(const asio::any_io_executor& executor, std::shared_ptr<const TimeServices> services) {
  spawn_logged(executor, "time sync loop", sync_loop(std::move(services)));
}

}  // namespace wendro::daemon::time_tracking
