#pragma once
// The two tasks that carry terminal observations into the sessions' published records: a new
// terminal title into `terminal_title`, an agent's working state into `agent_working`. A change
// is published to local clients (the update channel) and announced to the cluster; a repeated
// value publishes nothing. Nothing is stored.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/session/session_manager.hpp"
#include "daemon/session/terminal/events.hpp"

namespace wendro::daemon::session {

// One event applied: true when the field changed (and the change was published). An unknown
// session logs DEBUG "failed to record terminal title" / "failed to record agent working state".
bool record_terminal_title(SessionManager& sessions, const TerminalTitleEvent& event);
bool record_agent_working(SessionManager& sessions, const AgentWorkingEvent& event);

// Each reads its receiver (subscribed before it starts), waiting for each send on the strand it
// runs on, and ends when the channel closes. The caller keeps both arguments alive (coroutines
// here take no owning parameters: GCC 12 can destroy those twice).
boost::asio::awaitable<void> record_terminal_titles(const std::shared_ptr<Broadcast<TerminalTitleEvent>::Receiver>& events,
                                                    SessionManager& sessions);
boost::asio::awaitable<void> record_agent_working_states(
    const std::shared_ptr<Broadcast<AgentWorkingEvent>::Receiver>& events, SessionManager& sessions);

// Starts both recorders on `ex`, each owning its receiver and a handle of the manager.
void start_terminal_recorders(boost::asio::any_io_executor ex, std::shared_ptr<SessionManager> sessions);

}  // namespace wendro::daemon::session
