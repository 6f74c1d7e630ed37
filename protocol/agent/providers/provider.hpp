#pragma once
// The agent program behind a session or an agent.

#include <cstdint>

#include "protocol/rec/declared.hpp"

namespace wendro {

enum class AgentProvider : std::uint8_t { Claude, Codex, OpenCode, OpenRouter };
REC_DECLARE(AgentProvider)

}  // namespace wendro
