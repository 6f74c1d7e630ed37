#include "daemon/session_supervision/agent_tui.hpp"

#include <algorithm>

namespace wendro::daemon::session_supervision {

std::optional<Uuid> find_agent_tui_session(const SessionManager& sessions, const Uuid& agent_id) {
  const std::string tag = std::string(kAgentTuiTagPrefix) + agent_id.to_string();
  for (const auto& info : sessions.list_session_infos())
    if (std::find(info.tags.begin(), info.tags.end(), tag) != info.tags.end()) return info.id;
  return std::nullopt;
}

}  // namespace wendro::daemon::session_supervision
