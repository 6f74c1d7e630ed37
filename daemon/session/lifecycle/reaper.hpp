#pragma once
// Removing records whose life is over: terminal sessions that ended at least 30 seconds ago
// (attached clients had that long to read their last output) and adopted sessions whose outside
// process is gone (checked by pid and recorded start time, never by the pid alone).

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/session/session_manager.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session {

inline constexpr auto kReapAfter = std::chrono::seconds(30);
inline constexpr auto kReapPeriod = std::chrono::seconds(15);

// One pass; the ids it removed. Rows are deleted in the background.
std::vector<Uuid> reap_dead_sessions(SessionManager& sessions,
                                     std::chrono::steady_clock::time_point now = wendro::Clock::real().now_steady());

// A pass at once, then every 15 seconds, each on the blocking pool; never ends. The caller keeps
// both alive.
boost::asio::awaitable<void> run_session_reaper(SessionManager& sessions, boost::asio::thread_pool& blocking);

}  // namespace wendro::daemon::session
