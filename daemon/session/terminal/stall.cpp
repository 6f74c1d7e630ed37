#include "daemon/session/terminal/stall.hpp"

#include "daemon/session/info_update.hpp"
#include "daemon/session/side_tables.hpp"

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
  return update_session_info(sessions, id, [&](SessionState& st) {
    if (same_stall(st.info.stall, stall)) return false;
    st.info.stall = stall;
    return true;
  });
}

Result<void> clear_session_stall(SessionManager& sessions, const Uuid& id) {
  remove_session_map_entry(sessions.side_tables().pending_inputs, id);
  return set_session_stall(sessions, id, std::nullopt);
}

}  // namespace wendro::daemon::session
