#pragma once
// Whether a durable agent is open in a terminal UI session on this node: such a session carries
// the tag "chat-tui:" followed by the agent's id (hyphenated lower case), and counts while its
// process has not ended.

#include <optional>
#include <string>

#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::session_supervision {

inline constexpr std::string_view kAgentTuiTagPrefix = "chat-tui:";

// The first such session in map order; none when there is none.
std::optional<Uuid> find_agent_tui_session(const SessionManager& sessions, const Uuid& agent_id);

}  // namespace wendro::daemon::session_supervision
