#pragma once
// Every waiting-state line of the AI set-up: the settings hooks of Claude Code and Gemini CLI,
// Codex (which reports by itself), GitHub Copilot CLI's hooks file and OpenCode's plugin, the
// last two owned by the daemon outright and never written over when they are not its own.

#include <string>
#include <vector>

#include "daemon/knowledge/setup/setup_context.hpp"

namespace wendro::knowledge {

// The Copilot hooks file's whole text for the client program; none when the path is refused.
std::expected<std::string, std::string> copilot_hooks_text(std::string_view client_program);

// Blocking. "attention:claude", "attention:gemini", "attention:codex", "attention:copilot",
// "attention:opencode" and "mcp:opencode", in that order.
std::vector<AiSetupCheck> attention_checks(const SetupContext& context);

}  // namespace wendro::knowledge
