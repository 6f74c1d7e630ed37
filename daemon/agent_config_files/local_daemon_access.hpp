#pragma once
// `local-daemon.toml`, which tells the clients and agents of an account how to reach this
// daemon: its one text, its one place (the account's client configuration folder,
// $XDG_CONFIG_HOME/wendro, else ~/.config/wendro) and the check that reconciles it with a switch.
// It holds the access token, so it is kept readable by its account alone.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "protocol/agent_config/coding_tools.hpp"
#include "protocol/knowledge/ai_setup.hpp"

namespace wendro::daemon::agent_config_files {

inline constexpr std::string_view kLocalDaemonAccessFile = "local-daemon.toml";
inline constexpr std::string_view kLocalDaemonAccessComment =
    "# Written by the Wendro daemon so local agents can reach it. Do not share.\n";

struct LocalDaemonAccess {
  std::string host;
  std::uint16_t port = 0;
  std::string token;
  bool tls = false;
  std::string identity;  // the node identity, 64 hex digits
};

// The comment line, then `host`, `identity`, `port`, `tls`, `token`, one line each.
std::string render_local_daemon_access(const LocalDaemonAccess& access);

// The client configuration folder of the target: XDG_CONFIG_HOME (when it is an absolute path,
// as clients read it) joined with "wendro", else home/.config/wendro.
std::filesystem::path client_config_folder(const AgentSetupTarget& target);
std::filesystem::path local_daemon_access_path(const AgentSetupTarget& target);

// Blocking. The "access" check: the file written (owner-only) when `enabled` and it differs,
// removed when not.
AiSetupCheck local_daemon_access_check(const AgentSetupTarget& target, const LocalDaemonAccess& access, bool enabled);

}  // namespace wendro::daemon::agent_config_files
