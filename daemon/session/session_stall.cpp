#include "daemon/session/session_stall.hpp"

namespace wendro::daemon::session {

namespace {

bool same_stall(const std::optional<SessionStall>& a, const std::optional<SessionStall>& b) {
  if (!a || !b) return !a && !b;
  if (a->input_at != b->input_at || a->last_output_at != b->last_output_at || a->detected_at != b->detected_at ||
      a->unanswered_inputs != b->unanswered_inputs || a->processes.size() != b->processes.size())
    return false;
  for (std::size_t i = 0; i < a->processes.size(); ++i) {
    const auto &x = a->processes[i], &y = b->processes[i];
    if (x.pid != y.pid || x.parent_pid != y.parent_pid || x.name != y.name || x.state != y.state || x.cpu_ms != y.cpu_ms)
      return false;
  }
  return true;
}

}  // namespace

Result<void> set_session_stall(SessionManager& sessions, const Uuid& id, const std::optional<SessionStall>& stall) {
  auto s = sessions.get_session(id);
  if (!s) return std::unexpected(s.error());
  auto changed = (*s)->with_state([&](SessionState& st) -> std::optional<SessionInfo> {
    if (same_stall(st.info.stall, stall)) return std::nullopt;
    st.info.stall = stall;
    return st.info;
  });
  if (!changed) return {};
  sessions.updates().send(*changed);
  sessions.announce_session_updated(**s);
  return {};
}

Result<void> clear_session_stall(SessionManager& sessions, const Uuid& id) {
  sessions.side_tables().input_state.erase(id);
  return set_session_stall(sessions, id, std::nullopt);
}

}  // namespace wendro::daemon::session
