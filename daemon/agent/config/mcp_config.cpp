#include "daemon/agent/config/mcp_config.hpp"

#include <map>

#include "daemon/agent/config/claude_mcp_servers.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::agent {

namespace {

const log::Log& mcp_config_log() {
  static const log::Log log("wendro_daemon::server::mcp_config");
  return log;
}

}  // namespace

Result<std::string> render_mcp_config(const std::filesystem::path& home, const std::optional<std::filesystem::path>& project,
                                      const std::vector<std::string>& enabled,
                                      const std::vector<std::pair<std::string, json::Value>>& launcher_servers) {
  const auto defined = node_mcp_servers(home, project);
  std::map<std::string, json::Value> chosen;
  for (const auto& name : enabled) {
    const auto it = defined.find(name);
    if (it == defined.end()) {
      mcp_config_log().warn("agent enabled an MCP server this node does not define", {log::kv("server", name)});
      continue;
    }
    chosen.insert_or_assign(name, it->second.first);
  }
  for (const auto& [name, definition] : launcher_servers) chosen.insert_or_assign(name, definition);
  json::Object servers;
  for (auto& [name, definition] : chosen) servers.push_back({name, std::move(definition)});
  // Definitions are JSON values read from text, so writing them cannot fail here.
  return json::to_canonical(json::Object{{"mcpServers", std::move(servers)}});
}

}  // namespace wendro::daemon::agent
