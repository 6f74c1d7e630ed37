#pragma once
// The `wendro` MCP server entry of Claude Code, Codex and Gemini CLI, reconciled with one switch
// and reported as one check per tool.

#include <string_view>
#include <vector>

#include "protocol/agent_config/coding_tools.hpp"
#include "protocol/knowledge/ai_setup.hpp"

namespace wendro::daemon::agent_config_files {

// Blocking. Up to three checks ("mcp:claude", "mcp:codex", "mcp:gemini", in that order): the
// entry runs `client_exe mcp` when `enabled`, and is taken out when not. A tool that is not
// installed (its configuration folder is missing) is "not_applicable", unless the target has a
// fixed folder.
std::vector<AiSetupCheck> mcp_server_checks(const AgentSetupTarget& target, std::string_view client_exe, bool enabled);

}  // namespace wendro::daemon::agent_config_files
