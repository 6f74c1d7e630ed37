/*
 * Finds an agent's terminal UI session by building its tag from prefix and id and comparing that
 * with each listed session's whole tags, so a partial match does not count.
 */
#include "daemon/session/agent_program/agent_tui_session.hpp"

#include <algorithm>

namespace wendro::daemon {

std::string agent_tui_tag(const Uuid& agent_id) { return std::string(kAgentTuiTagPrefix) + agent_id.to_string(); }

std::optional<Uuid> find_agent_tui_session(const SessionManager& sessions, const Uuid& agent_id) {
  const std::string tag = agent_tui_tag(agent_id);
  for (const auto& info : sessions.list_session_infos())
    if (std::find(info.tags.begin(), info.tags.end(), tag) != info.tags.end()) return info.id;
  return std::nullopt;
}

}  // namespace wendro::daemon
