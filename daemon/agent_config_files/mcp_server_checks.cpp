/*
 * Walks a fixed list of tools, brings the MCP configuration file of each installed one in line
 * with the switch and turns the outcome into a check. The edit runs in the callback given to
 * merge_into_config_file, so it works on the text handed over there. A failed edit ends up in that
 * tool's own check, and the loop carries on with the next tool.
 */
#include "daemon/agent_config_files/mcp_server_checks.hpp"

#include <array>

#include <fmt/format.h>

#include "daemon/agent_config_files/config_text.hpp"
#include "daemon/agent_config_files/mcp_entries.hpp"
#include "util/toml/parser.hpp"

namespace wendro::daemon::agent_config_files {

namespace fs = std::filesystem;

namespace {

// The file's new text for the switch, none when it stays as it is, or the error to report.
std::expected<ConfigEdit, std::string> edit_for(std::string_view agent_id, const McpConfigLocation& location,
                                                const std::optional<std::string>& current,
                                                std::string_view client_exe, bool enabled) {
  std::optional<std::string_view> content;
  if (current) content = *current;
  if (location.format == McpConfigFormat::Toml) {
    // A file the tool itself could not read (a key set twice, say) is left for the user to mend.
    if (content)
      if (auto parsed = toml::parse(*content); !parsed) return std::unexpected("cannot parse: " + parsed.error().message);
    // No command asks for our table to be taken out.
    return update_codex_mcp_section(content, enabled ? std::optional<std::string_view>(client_exe) : std::nullopt);
  }
  // Left unset when the switch is off, which asks the merge for removal. TOML has returned above,
  // so the choice below is between the two JSON tools.
  std::optional<json::Value> entry;
  if (enabled) entry = agent_id == "claude" ? claude_mcp_entry(client_exe) : gemini_mcp_entry(client_exe);
  return merge_mcp_server_entry(content, entry);
}

// One tool's check; none for a tool without an MCP configuration file.
std::optional<AiSetupCheck> mcp_server_check(const AgentSetupTarget& target, std::string_view id,
                                             std::string_view client_exe, bool enabled) {
  const CodingToolRow* row = agent_tool_by_name(id);
  if (!row) return std::nullopt;
  AiSetupCheck check{fmt::format("mcp:{}", id), fmt::format("{} MCP server", row->label), AiSetupCheckState::Ok, {}};
  // Changes the check built above, so an error still carries the tool's id and label.
  auto fail = [&](std::string detail) {
    check.state = AiSetupCheckState::Error;
    check.detail = std::move(detail);
    return check;
  };
  // Asked before the file is located, so no edit is tried for a tool that is not installed.
  if (!tool_installed(target, *row)) {
    check.state = AiSetupCheckState::NotApplicable;
    return check;
  }
  auto location = mcp_config_location(target, id);
  if (!location) return std::nullopt;
  auto merged = merge_into_config_file({.scope = target.home, .path = location->path, .owner = target.owner, .mode = std::nullopt},
                                       [&](const std::optional<std::string>& current) -> MergeResult {
                                         return edit_for(id, *location, current, client_exe, enabled);
                                       });
  if (!merged) return fail(std::move(merged.error()));
  // The state follows the switch, not whether the file had to change: an entry already up to date
  // is Ok too.
  check.state = enabled ? AiSetupCheckState::Ok : AiSetupCheckState::Disabled;
  check.detail = location->path.string();
  return check;
}

}  // namespace

std::vector<AiSetupCheck> mcp_server_checks(const AgentSetupTarget& target, std::string_view client_exe, bool enabled) {
  static constexpr std::array<std::string_view, 3> kAgents{"claude", "codex", "gemini"};
  std::vector<AiSetupCheck> checks;
  // The list's order is the order of the checks; a tool without a check leaves no gap.
  for (std::string_view id : kAgents)
    if (auto check = mcp_server_check(target, id, client_exe, enabled)) checks.push_back(std::move(*check));
  return checks;
}

}  // namespace wendro::daemon::agent_config_files
