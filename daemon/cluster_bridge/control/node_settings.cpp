/*
 * Carries a change of this node's settings to the places that hold them. The file is edited first
 * through edit_config; a failed save is only logged, and the handler goes on. A rename ends there,
 * while commands and defaults also go to the session manager, to the transport's own record of
 * this node and, last, to the linked peers as an announcement.
 */
#include "daemon/cluster_bridge/control/node_settings.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/config/programs/node_commands.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

// Does nothing on success. It returns nothing to the caller, so a handler cannot stop because of a
// failed save.
void warn_unsaved(const Result<bool>& saved, std::string_view message) {
  if (saved) return;
  const std::string error = saved.error().to_string();
  bridge_log().warn(message, {kv("error", error)});
}

}  // namespace

asio::awaitable<void> on_node_renamed(ClusterBridge& services, std::optional<std::string> name) {
  bridge_log().info("cluster bridge: node renamed - saving config", {kv("name", name.value_or(""))});
  auto saved = co_await edit_config(services, "", [&](config::DaemonConfig& config) {
    // The name is kept in two places, and both must change together; an absent name clears both.
    // The cluster section is not created for it.
    config.display_name = name;
    if (config.cluster) config.cluster->display_name = name;
    return true;
  });
  warn_unsaved(saved, "failed to save config after rename");
}

asio::awaitable<void> on_node_commands(ClusterBridge& services, std::vector<NodeCommand> commands) {
  // The same list in two types: `in_use` for the session manager and the file, `commands` for the
  // transport and the peers. Both branches leave them equal. An empty request on a machine with
  // two detected shells fills both with two entries, so the count logged below is 2, not 0.
  std::vector<config::NodeCommand> in_use;
  if (commands.empty()) {
    bridge_log().info("cluster bridge: commands reset - re-detecting installed shells");
    in_use = config::detect_shells();
    for (const auto& c : in_use) commands.push_back({c.name, c.program, c.args, c.enabled});
  } else {
    for (const auto& c : commands) in_use.push_back({c.name, c.program, c.args, c.enabled});
  }
  bridge_log().info("cluster bridge: own commands changed - updating session manager and saving config",
                    {kv("count", commands.size())});
  services.sessions->set_commands(in_use);
  auto saved = co_await edit_config(services, "", [&](config::DaemonConfig& config) {
    config.commands = in_use;
    return true;
  });
  warn_unsaved(saved, "failed to save config after commands update");
  // Passes the list on before the next line moves it into the announcement; the other order would
  // hand over an emptied list.
  services.node->transport().set_own_node_commands(commands);
  PeerMessage announce = PeerMessage::make(pm::PeerNodeCommandsAnnounce{std::move(commands)});
  co_await services.node->transport().broadcast_to_peers(std::move(announce));
}

namespace {

// Absent keeps the setting, an empty text clears it, any other text sets it.
void apply_default(std::optional<std::string>& setting, const std::optional<std::string>& given) {
  if (!given) return;
  if (given->empty())
    setting.reset();
  else
    setting = *given;
}

}  // namespace

asio::awaitable<void> on_node_defaults(ClusterBridge& services, pm::PeerUpdateNodeDefaults defaults) {
  bridge_log().info("cluster bridge: own node defaults changed - saving config",
                    {kv("shell", defaults.default_pty_shell.value_or("")), kv("user", defaults.default_session_user.value_or("")),
                     kv("agent_dir", defaults.default_agent_dir.value_or("")),
                     kv("workspaces_dir", defaults.agent_workspaces_dir.value_or(""))});
  // Only the fields sent change: a settings save that sends the shell and the session user
  // keeps the agent folders.
  pm::PeerNodeDefaultsAnnounce now;
  auto saved = co_await edit_config(services, "", [&](config::DaemonConfig& config) {
    apply_default(config.default_pty_shell, defaults.default_pty_shell);
    apply_default(config.default_session_user, defaults.default_session_user);
    apply_default(config.default_agent_dir, defaults.default_agent_dir);
    apply_default(config.agent_workspaces_dir, defaults.agent_workspaces_dir);
    // Taken after the four merges, so it holds the resulting values and not just those sent. If
    // only the shell is sent as "zsh" while the user is "dev", the announcement carries both.
    now = {config.default_pty_shell, config.default_session_user, config.default_agent_dir, config.agent_workspaces_dir};
    return true;
  });
  warn_unsaved(saved, "failed to save config after node defaults update");
  // Of the four defaults, the shell is the one handed to the session manager here; all four go
  // into the node's own metadata.
  services.sessions->set_default_pty_shell(now.default_pty_shell);
  services.node->transport().update_own_metadata([&](NodeMetadata& own) {
    own.default_pty_shell = now.default_pty_shell;
    own.default_session_user = now.default_session_user;
    own.default_agent_dir = now.default_agent_dir;
    own.agent_workspaces_dir = now.agent_workspaces_dir;
  });
  // `now` is moved from here, so its readers must stay above this line.
  PeerMessage announce = PeerMessage::make(std::move(now));
  co_await services.node->transport().broadcast_to_peers(std::move(announce));
}

}  // namespace wendro::daemon::cluster_bridge
