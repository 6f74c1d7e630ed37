#pragma once
// The delivery loop of scheduled sends: each pass, under the scheduled-send lock, purges old
// finished sends, watches the idle and exit events, marks late sends missed, waits while the
// target is busy, and types the text into a terminal or hands it to an agent. Between passes
// it sleeps until the next due time (200 ms to 15 s), and wakes early on an agent-idle notice
// or a change made by a request.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/scheduler/scheduled_send/services.hpp"

namespace wendro::daemon::scheduler {

// What the loop keeps between passes: since when (steady time) each idle-watched target has
// been seen idle.
struct ScheduledSendLoopState {
  std::map<std::string, Clock::SteadyTime> idle_since;  // by target label
};

// One pass. `idle_now`: the targets an idle notice named since the last pass (their
// `when_idle` sends fire at once). Returns the wait before the next pass.
boost::asio::awaitable<std::chrono::milliseconds> run_scheduled_send_pass(const ScheduledSendServices& services,
                                                                          ScheduledSendLoopState& state,
                                                                          const std::set<std::string>& idle_now);

// Writes the text as terminal input in its pieces, then (when asked) Enter after 200 ms.
boost::asio::awaitable<Result<void>> type_into_terminal(const ScheduledSendServices& services, const Uuid& session_id,
                                                        const std::string& text, bool press_enter);

// Runs until the wake-up's stop is raised.
boost::asio::awaitable<void> scheduled_send_loop(ScheduledSendHandle services);

}  // namespace wendro::daemon::scheduler
