#pragma once
// The `wendro` MCP server entry in the coding tools' own MCP configuration: where each tool keeps
// it, and the edits that put it in or take it out while leaving everything else in the file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/agent_config/coding_tools.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::agent_config_files {

enum class McpConfigFormat { Json, Toml };

struct McpConfigLocation {
  std::filesystem::path path;
  McpConfigFormat format;
};

// Claude Code's `.claude.json` (in the home folder, or in CLAUDE_CONFIG_DIR when set), Codex's
// `config.toml` and Gemini CLI's `settings.json` in their configuration folders; none for any
// other tool or when the folder cannot be told.
std::optional<McpConfigLocation> mcp_config_location(const AgentSetupTarget& target, std::string_view agent_id);

// The entry a tool's JSON configuration gets under `mcpServers`.`wendro`.
json::Value claude_mcp_entry(std::string_view client_exe);
json::Value gemini_mcp_entry(std::string_view client_exe);

// An edit's outcome: the new text, or none when the file needs no change.
using ConfigEdit = std::optional<std::string>;

// Sets `mcpServers`.`wendro` to `entry`, or removes it when no entry is given. The result is
// the whole document pretty-printed with every object's keys in order. Errors: "cannot parse:
// ...", "settings file is not a JSON object", "mcpServers is not a JSON object".
std::expected<ConfigEdit, std::string> merge_mcp_server_entry(std::optional<std::string_view> content,
                                                              const std::optional<json::Value>& entry);

// One pass over the lines of a TOML text that holds the "[mcp_servers.wendro]" table: each
// line mapped by replace_mcp_command_line, the table's command line brought to `prepared`.
struct McpCommandRewrite {
  bool inside = false;   // below our table's header, before the next header
  std::string prepared;  // "command = <the server command as a TOML string>"
  bool changed = false;  // some line was replaced
};
// The line to write in place of `line` (without its line end): `prepared` for a command line
// of our table that differs from it, else the line itself, indentation and all.
std::string_view replace_mcp_command_line(McpCommandRewrite& state, std::string_view line);

// Puts the "[mcp_servers.wendro]" table in (or brings its command line up to date) when a
// command is given, or takes the table out when not.
ConfigEdit update_codex_mcp_section(std::optional<std::string_view> content, std::optional<std::string_view> command);

}  // namespace wendro::daemon::agent_config_files
