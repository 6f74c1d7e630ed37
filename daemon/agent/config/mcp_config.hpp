#pragma once
// The MCP configuration a Claude Code agent the daemon starts gets on its command line
// ("--mcp-config"): the servers its record enables, looked up among those this node defines for
// the agent's home and project folders, and the servers the launcher itself provides.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::agent {

// {"mcpServers":{...}} as compact JSON, keys in byte order at every level. An enabled name this
// node does not define is left out with a WARN; a launcher server replaces an enabled one of the
// same name. Reads at most two small files.
Result<std::string> render_mcp_config(const std::filesystem::path& home, const std::optional<std::filesystem::path>& project,
                                      const std::vector<std::string>& enabled,
                                      const std::vector<std::pair<std::string, json::Value>>& launcher_servers);

}  // namespace wendro::daemon::agent
