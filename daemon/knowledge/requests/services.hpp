#pragma once
// What the knowledge requests, the back-up run and the maintenance loop reach of the daemon:
// the store, the live configuration and its save, the blocking pool, this node's cluster
// identity and peers, and the ways a change is told to peers, to clients and to the loop.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/agent_config_files/local_daemon_access.hpp"
#include "daemon/config/daemon_config.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/plugins/registry.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/agent/workspace.hpp"
#include "protocol/knowledge/ai_setup.hpp"
#include "protocol/node/node_metrics.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/async/async_mutex.hpp"
#include "util/run_blocking.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {
class PeerForwarder;
}

namespace wendro::knowledge {

struct KnowledgeServices {
  db::DatabaseHandle db;  // null: every request answers "no database on this node"
  std::shared_ptr<config::SharedConfig> config;
  std::function<Result<void>(const config::DaemonConfig&)> save_config;  // null: kept in memory only
  boost::asio::thread_pool* blocking = nullptr;  // store, file, git and bucket work; null: inline
  std::optional<Uuid> node_id;                   // this node's cluster id
  std::function<std::string()> node_name;        // the configured name, else the host name
  std::shared_ptr<daemon::server::PeerForwarder> cluster;  // null: this node runs alone
  std::function<void(PeerMessage)> gossip;                 // null: nothing to tell
  std::function<void(const ServerMessage&)> announce;      // to this node's clients
  std::function<void()> knowledge_changed;                 // wakes the maintenance loop
  // This node's secrets kept outside its configuration (the speech endpoint's key), which no
  // entry may hold; null: none.
  std::function<std::vector<std::string>()> other_secrets;
  std::function<Timestamp()> now = [] { return Timestamp::now(); };
  std::string client_program = "wendro";  // what the coding tools' hooks and MCP entries run
  // The MCP servers the installed plugins offer an account's agents; null: none.
  std::function<std::vector<daemon::plugins::PluginMcpServer>(std::string_view account)> plugin_servers;
  // How an agent account other than the daemon's own reaches it (a credential of that account);
  // null or none: no access file is written for it.
  std::function<std::optional<daemon::agent_config_files::LocalDaemonAccess>(const std::string& account)> tool_access;
  // Keeps accepting the tool credentials of these accounts and stops accepting every other
  // account's; null: nothing to keep.
  std::function<void(const std::set<std::string>&)> keep_tool_access;
  // Blocking. The user names of the node's agent accounts, its default first; null: the agent
  // account alone.
  std::function<std::vector<std::string>()> agent_accounts;
  // The host's recent metric samples, oldest first; null: no host rows.
  std::function<std::vector<NodeMetricsSample>()> host_samples;
  // Link resets of the last hour per peer name; null (no cluster): no peer-link row.
  std::function<std::vector<std::pair<std::string, std::uint64_t>>()> link_resets;
  // The Claude login of an OS account of this node, none when it is not signed in (or unknown
  // here). Blocking. Null: no member login row.
  std::function<Result<std::optional<AgentAccount>>(const std::string& os_user)> claude_login_of_user;
  // The daemon's own OS account name.
  std::function<std::string()> own_os_user;
  // The factory's "factory_capture" row: what its runs can take screenshots and recordings with
  // under each account that runs its projects here; none when that is not asked for or the
  // projects cannot be read. Null: no factory on this node.
  std::function<boost::asio::awaitable<std::optional<AiSetupCheck>>()> factory_capture;
  // The install layout while the node still runs on the former one: "ready" when a restart
  // would switch it, else why the switch is skipped; none once current. Null: always current.
  std::function<std::optional<std::string>()> layout_switch_status;
  // Stages the switch on a node still on the former layout: whether a restart would now make
  // it, or the failure with its causes. Blocking. Null: nothing to repair.
  std::function<Result<bool>()> repair_install_layout;
  // Records the restart in the audit log and restarts the daemon a moment later. Null: none.
  std::function<void()> schedule_layout_cutover_restart;
  // The node's one agent program update at a time; null: no updates run.
  std::shared_ptr<async::AsyncMutex> agent_cli_update_lock;
  // Drops the cached model list of a provider whose program changed; null: nothing cached.
  std::function<void(AgentProvider)> drop_agent_models;
  // Starts the updates of the listed programs in the background; null: no updates run.
  std::function<void(std::vector<AgentProvider>)> start_agent_cli_updates;
};

// `call()` on the blocking pool, or here without one.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> off_loop(const KnowledgeServices& services, F call) {
  if (!services.blocking) co_return call();
  co_return co_await run_blocking(*services.blocking, std::move(call));
}

// Hands a replicated change to the cluster when this node is in one; drops it otherwise.
inline void gossip_if_clustered(const KnowledgeServices& services, PeerMessage change) {
  if (services.gossip) services.gossip(std::move(change));
}

inline config::ConfigSnapshot current_config(const KnowledgeServices& services) {
  return services.config ? services.config->snapshot() : std::make_shared<const config::DaemonConfig>();
}

}  // namespace wendro::knowledge
