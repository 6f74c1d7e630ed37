#pragma once
// What the set-up checks of the coding tools read for one agent account: where its home and
// tool folders are, whom written files belong to, the client program the hooks run, the MCP
// servers the installed plugins offer it, and whether AI set-up is switched on.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/agent_config_files/local_daemon_access.hpp"
#include "daemon/plugins/registry.hpp"
#include "protocol/agent_config/coding_tools.hpp"
#include "protocol/knowledge/ai_setup.hpp"

namespace wendro::knowledge {

// A project's own set-up: every tool counts as present and its files lie in the project's
// folder at their relative paths; none when the project has no folder on this node.
struct ProjectScope {
  std::optional<std::filesystem::path> folder;
};

struct SetupContext {
  AgentSetupTarget target;     // home, environment and the owner of written files
  std::optional<ProjectScope> project;  // none: the account's user scope
  std::string client_program;  // absolute path of `wendro`
  std::vector<daemon::plugins::PluginMcpServer> plugin_servers;
  bool enabled = false;
  // For an account other than the daemon's own: what its access file holds (the daemon's own
  // account gets its file at start-up).
  std::optional<daemon::agent_config_files::LocalDaemonAccess> access;
};

inline AiSetupCheck make_setup_check(std::string_view key, std::string_view label, AiSetupCheckState state,
                                     std::optional<std::string> detail = std::nullopt) {
  return AiSetupCheck{std::string(key), std::string(label), state, std::move(detail)};
}

}  // namespace wendro::knowledge
