#pragma once
// How the agent programs are named to people ("Installed Codex 1.2 for ..."), as opposed to
// their wire names.

#include <string_view>

#include "protocol/agent/providers/provider.hpp"

namespace wendro {

// "Claude Code", "Codex", "OpenCode", "OpenRouter".
std::string_view provider_display_name(AgentProvider provider);

}  // namespace wendro
