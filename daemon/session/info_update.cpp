#include "daemon/session/info_update.hpp"

#include <optional>

namespace wendro::daemon::session {

Result<void> update_session_info(SessionManager& sessions, const Uuid& id, const std::function<bool(SessionState&)>& change) {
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
