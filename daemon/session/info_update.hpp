#pragma once
// Changing a session's client-visible record: `change` runs on the record under the session's
// mutex and says whether it changed anything; a change is then sent to local clients (the
// update channel) and announced to the cluster, after the mutex is released.

#include <functional>

#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::session {

// Error: "session <id> not found". Out of line (info_update.cpp): the copy and the send of the
// record are compiled once, not in each file that changes a record.
Result<void> update_session_info(SessionManager& sessions, const Uuid& id, const std::function<bool(SessionState&)>& change);

}  // namespace wendro::daemon::session
