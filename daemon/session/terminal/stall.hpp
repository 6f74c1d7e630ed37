#pragma once
// A terminal session's stall mark (`SessionInfo::stall`): set by the stall watcher, cleared by
// it, by a restart in place and by the clients' requests that restart a terminal.

#include <optional>

#include "daemon/session/session_manager.hpp"
#include "protocol/session/stall.hpp"

namespace wendro::daemon::session {

// Stores the stall (none clears it) and announces a change; an equal value (all five fields,
// the processes one by one) changes nothing. Error: "session <id> not found".
Result<void> set_session_stall(SessionManager& sessions, const Uuid& id, const std::optional<SessionStall>& stall);
// Forgets the session's pending input, then clears its stall.
Result<void> clear_session_stall(SessionManager& sessions, const Uuid& id);

}  // namespace wendro::daemon::session
