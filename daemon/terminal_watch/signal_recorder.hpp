#pragma once
// The single consumers of the terminal watch channels: each signal is written into its
// session's `SessionInfo` and, when that changed it, the new record goes to the daemon's
// clients as "session_updated". Signals for sessions this node does not have are dropped with
// a DEBUG line; a repeated value changes nothing and sends nothing.

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/session/session_manager.hpp"
#include "daemon/terminal_watch/channels.hpp"
#include "util/error.hpp"

namespace wendro::daemon::terminal_watch {

// Errors: "session <id> not found".
Result<void> set_agent_done(SessionManager& sessions, const Uuid& id, bool done);
Result<void> set_progress(SessionManager& sessions, const Uuid& id, const std::optional<TerminalProgress>& progress);
// Not awaiting input clears the reason and the prompt, whatever the signal held.
Result<void> set_attention(SessionManager& sessions, const Uuid& id, bool awaiting_input,
                           std::optional<std::string> reason, std::optional<std::string> prompt);
Result<void> set_agent_working(SessionManager& sessions, const Uuid& id, bool working);
Result<void> set_terminal_title(SessionManager& sessions, const Uuid& id, std::string title);
Result<void> record_program_signal(SessionManager& sessions, const ProgramSignal& signal);

// The recorders of the program-signal, working and terminal-title channels, one thread each,
// subscribed when constructed; stopped and joined when dropped.
class SignalRecorders {
 public:
  SignalRecorders(SessionManager& sessions, std::shared_ptr<const TerminalWatchChannels> channels);
  ~SignalRecorders();
  SignalRecorders(const SignalRecorders&) = delete;
  SignalRecorders& operator=(const SignalRecorders&) = delete;

 private:
  std::shared_ptr<const TerminalWatchChannels> channels_;
  std::vector<std::jthread> threads_;
};

}  // namespace wendro::daemon::terminal_watch
