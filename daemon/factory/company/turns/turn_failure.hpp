#pragma once
// Whether an employee's turn failed, read from its agent's output lines of that turn: none when
// the turn ended cleanly, else why it failed.

#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/providers/provider.hpp"

namespace wendro::factory {

// Newest line first, back to the turn's "wendro_user" line: a failure the daemon recorded
// (neither an echo nor one with a planned recovery) or an error result holds the text, and an
// older non-blank stderr line of the turn replaces it; a clean end of turn seen first is none.
std::optional<std::string> turn_failure_text(AgentProvider provider, const std::vector<std::string>& lines);

}  // namespace wendro::factory
