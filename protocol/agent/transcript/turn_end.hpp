#pragma once
// Which transcript lines end an agent's turn: the daemon's activity scans and the client's wait
// for a reply read the same rule.

#include <string_view>

#include "protocol/agent/providers/provider.hpp"

namespace wendro {

// Whether a line of this top-level "type" ends the provider's turn (a "wendro_failure" record
// ends one too, whatever its type).
bool is_agent_turn_end(AgentProvider provider, std::string_view type);

}  // namespace wendro
