#pragma once
// Endings of a turn that the daemon knows rather than the agent program: they are written into
// the live session's output as if the agent had printed them, so that the capture stores,
// broadcasts and orders them with everything else the session produced.

#include <string>
#include <string_view>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"

namespace wendro::daemon::agent {

// Writes one complete line into the live session's output; a session that is gone is logged
// and the line dropped.
void inject_session_line(const AgentServices& services, const Uuid& session_id, std::string_view line);

// Hands the turn's input to the agent's session (starting its program when none runs); when
// that fails, the failure line ("cli_missing" when the program was not found) ends the turn.
// Blocks (run on the blocking pool).
void report_start_failure(const AgentServices& services, const db::AgentInfoRow& agent, const Uuid& session_id,
                          std::string input);

}  // namespace wendro::daemon::agent
