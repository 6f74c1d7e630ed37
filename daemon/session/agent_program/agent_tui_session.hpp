#pragma once
// Whether a durable agent is open in its own terminal UI on this node: such a session carries
// the tag "chat-tui:" followed by the agent's id, and while it lives the agent's chat runs no
// turns of its own.

#include <optional>
#include <string>

#include "daemon/session/session_manager.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

inline constexpr std::string_view kAgentTuiTagPrefix = "chat-tui:";

std::string agent_tui_tag(const Uuid& agent_id);

// The first session that has not exited and carries the agent's tag exactly.
std::optional<Uuid> find_agent_tui_session(const SessionManager& sessions, const Uuid& agent_id);

}  // namespace wendro::daemon
