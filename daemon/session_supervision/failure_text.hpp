#pragma once
// The kind of an agent's failed turn, read from its failure text alone (no HTTP status): the
// authentication texts as written, then the phrase tables in ASCII lower case, in the order
// login, outdated program, context, model, usage, overload, network; `Unknown` otherwise.

#include <string_view>

#include "protocol/agent/agent_turns.hpp"

namespace wendro::daemon::session_supervision {

AgentFailureKind classify_failure_text(std::string_view text);

}  // namespace wendro::daemon::session_supervision
