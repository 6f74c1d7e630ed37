#pragma once
// The single consumer of the program-signal channel: each signal an agent program gave through
// its terminal (waiting for input with its reason and prompt, progress, turn finished) is
// written into its session's `SessionInfo`; a change is published to local clients (the update
// channel) and announced to the cluster. A repeated value publishes nothing; a signal for a
// session this node does not have is dropped with a DEBUG line.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/session/session_manager.hpp"
#include "daemon/session/terminal/events.hpp"
#include "util/error.hpp"

namespace wendro::daemon::terminal_watch {

// Errors: "session <id> not found".
Result<void> set_agent_done(SessionManager& sessions, const Uuid& id, bool done);
Result<void> set_progress(SessionManager& sessions, const Uuid& id, const std::optional<TerminalProgress>& progress);
// Not awaiting input clears the reason and the prompt, whatever the signal held.
Result<void> set_attention(SessionManager& sessions, const Uuid& id, bool awaiting_input,
                           std::optional<std::string> reason, std::optional<std::string> prompt);
Result<void> record_program_signal(SessionManager& sessions, const session::ProgramSignal& signal);

// Reads the receiver (subscribed before it starts) one signal at a time until the channel
// closes, waiting for each send; runs on a strand. The caller keeps both arguments alive.
boost::asio::awaitable<void> record_program_signals(const std::shared_ptr<Broadcast<session::ProgramSignal>::Receiver>& signals,
                                                    SessionManager& sessions);
// Subscribes now and starts the recorder on `ex`, owning its receiver and a manager handle.
void start_program_signal_recorder(boost::asio::any_io_executor ex, std::shared_ptr<SessionManager> sessions);

}  // namespace wendro::daemon::terminal_watch
