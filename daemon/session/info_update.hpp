#pragma once
// Changing a session's client-visible record: `change` runs on the record under the session's
// mutex and says whether it changed anything; a change is then sent to local clients (the
// update channel) and announced to the cluster, after the mutex is released.

#include <optional>

#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::session {

// Error: "session <id> not found".
template <class F>
Result<void> update_session_info(SessionManager& sessions, const Uuid& id, F change) {
  auto s = sessions.get_session(id);
  if (!s) return std::unexpected(s.error());
  auto changed = (*s)->with_state([&](SessionState& st) -> std::optional<SessionInfo> {
    if (!change(st)) return std::nullopt;
    return st.info;
  });
  if (!changed) return {};
  sessions.updates().send(*changed);
  sessions.announce_session_updated(**s);
  return {};
}

}  // namespace wendro::daemon::session
