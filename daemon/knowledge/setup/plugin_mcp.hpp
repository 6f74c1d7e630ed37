#pragma once
// The MCP servers of installed plugins in Claude Code's, Codex's and Gemini CLI's own MCP
// configuration, kept in step with the plugins whether AI set-up is on or not. The daemon's
// entries are those named "wendro-plugin-..."; every other entry and table stays.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/knowledge/setup/setup_context.hpp"

namespace wendro::knowledge {

inline constexpr std::string_view kPluginServerPrefix = "wendro-plugin-";

// The TOML text with the daemon's "[mcp_servers.wendro-plugin-...]" tables (and their ".env"
// tables) taken out and the servers' tables appended after a blank line.
std::string codex_plugin_tables(std::string_view current, const std::vector<daemon::plugins::PluginMcpServer>& servers);

// Blocking. One "plugin-mcp:<tool>" line per present tool that has servers or had entries.
std::vector<AiSetupCheck> plugin_mcp_checks(const SetupContext& context);

}  // namespace wendro::knowledge
