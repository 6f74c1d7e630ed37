/*
 * Builds the table of callbacks through which the knowledge requests and the maintenance loop
 * reach the rest of the daemon. What already exists, such as the database and the live
 * configuration, is copied in; what starts later is reached through a weak pointer to the server
 * state, locked at each call, so the table does not keep that state alive. A part that is absent
 * at the call gives an empty answer or no action. Some callbacks are left unset when their
 * precondition fails, so a user of the table has to test those before calling.
 */
#include "daemon/startup/wiring/services/knowledge.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/agent/programs/account.hpp"
#include "daemon/agent/services.hpp"
#include "daemon/agent_config_files/doc_requests.hpp"
#include "daemon/agent_config_files/render_target.hpp"
#include "daemon/config/file/save.hpp"
#include "daemon/core/paths.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/factory/capture/setup_row.hpp"
#include "daemon/migration/cutover.hpp"
#include "daemon/server/drain.hpp"
#include "daemon/knowledge/requests/agent_programs.hpp"
#include "daemon/knowledge/requests/maintenance_loop.hpp"
#include "daemon/knowledge/requests/reconcile.hpp"
#include "daemon/model_catalog/model_catalog.hpp"
#include "daemon/node_admin/host/metrics.hpp"
#include "daemon/plugins/registry.hpp"
#include "daemon/startup/config.hpp"
#include "daemon/startup/requests/services.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/startup/wiring/services/voice.hpp"
#include "daemon/voice/settings.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "util/platform/host.hpp"
#include "util/platform/os_users.hpp"
#include "util/platform/programs/run_as.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::daemon {

namespace {

// The factory starts after these services are made: looked up at each status.
boost::asio::awaitable<std::optional<AiSetupCheck>> factory_capture_of(std::weak_ptr<ServerState> weak) {
  // The engine pointer is taken in its own scope, so during the wait below this coroutine holds
  // the engine but no longer the whole server state.
  std::shared_ptr<factory::FactoryEngine> engine;
  if (auto live = weak.lock()) engine = live->factory;
  if (!engine) co_return std::nullopt;
  factory::CaptureRowOptions options;
  co_return co_await factory::factory_capture_row(*engine, std::move(options));
}

}  // namespace

std::shared_ptr<const knowledge::KnowledgeServices> knowledge_services(const std::shared_ptr<ServerState>& state,
                                                                       std::optional<Uuid> node_id) {
  auto s = std::make_shared<knowledge::KnowledgeServices>();
  s->db = state->db;
  s->config = state->shared_config;
  s->blocking = state->blocking;
  s->node_id = node_id;
  // Without a configuration path there is nowhere to write, and save_config stays unset. The path
  // is copied, so the callback does not depend on state->config later.
  if (state->config && !state->config->config_path.empty())
    s->save_config = [path = state->config->config_path](const config::DaemonConfig& config) { return config::save_config(path, config); };
  // The display name is read from the current snapshot at each call, so a rename shows at once. An
  // empty name counts as none; then the hostname is used, and "this node" when the host gives
  // none.
  s->node_name = [config = state->shared_config] {
    auto snap = config ? config->snapshot() : nullptr;
    if (snap && snap->display_name && !snap->display_name->empty()) return *snap->display_name;
    return platform::read_host_identity().hostname.value_or("this node");
  };
  // The agents' gossip exists only once the cluster has started: looked up at each change.
  std::weak_ptr<ServerState> weak = state;
  // A change made before the agents' gossip exists is dropped here, not queued.
  s->gossip = [weak](PeerMessage change) {
    auto live = weak.lock();
    if (live && live->agents && live->agents->gossip_record) live->agents->gossip_record(std::move(change));
  };
  // Without broadcasts announce stays unset. Otherwise the message is turned into a JSON value
  // here and sent on the knowledge channel.
  if (state->broadcasts)
    s->announce = [broadcasts = state->broadcasts](const ServerMessage& message) {
      broadcasts->knowledge_events.send(to_value(message));
    };
  s->knowledge_changed = knowledge::notify_knowledge_changed;
  // The voice folder is fixed now, but the key is read from it at each call, so a replaced key is
  // picked up. A failed read and a missing key both give an empty list. If the data directory
  // cannot be made, the callback stays unset.
  if (auto data = ensure_data_dir())
    s->other_secrets = [voice_dir = voice_folder(*data)] {
      std::vector<std::string> out;
      if (auto key = voice::read_endpoint_key(voice_dir); key && *key) out.push_back(std::move(**key));
      return out;
    };
  s->client_program = knowledge::client_program_path();
  s->tool_access = [weak](const std::string& account) -> std::optional<agent_config_files::LocalDaemonAccess> {
    auto live = weak.lock();
    if (!live || !live->tool_access) return std::nullopt;
    return live->tool_access(account);
  };
  s->keep_tool_access = [weak](const std::set<std::string>& accounts) {
    auto live = weak.lock();
    if (live && live->keep_tool_access) live->keep_tool_access(accounts);
  };
  // The agent configuration services are built once and kept by the closure, while the request
  // context and the operating system's users are read anew at each call, so added or removed
  // accounts show up.
  s->agent_accounts = [configs = agent_config_services(state, node_id)] {
    std::vector<std::string> out;
    const auto context = configs->capture_agent_request_context();
    for (const auto& account : agent_config_files::list_agent_accounts(context, platform::OsUsers::current()))
      out.push_back(account.user);
    return out;
  };
  s->host_samples = [weak] {
    auto live = weak.lock();
    if (!live || !live->host_metrics) return std::vector<NodeMetricsSample>{};
    return node_admin::host_metrics_snapshot(*live->host_metrics);
  };
  // A node of a cluster reports its peers' link resets; the cluster starts after these services
  // are made, so it is looked up at each call.
  if (node_id)
    s->link_resets = [weak] {
      auto live = weak.lock();
      if (!live || !live->cluster_node) return std::vector<std::pair<std::string, std::uint64_t>>{};
      return live->cluster_node->transport().link_resets();
    };
  // An unknown user, an empty name or an account without a home is a successful answer holding
  // nothing: "" yields an empty optional, not an error. An error can come only from reading the
  // account in the home folder.
  s->claude_login_of_user = [](const std::string& os_user) -> Result<std::optional<AgentAccount>> {
    auto account = os_user.empty() ? Result<platform::Account>(fail("no account")) : platform::lookup_account(os_user);
    if (!account || account->home.empty()) return std::optional<AgentAccount>();
    return agent::read_agent_account(AgentProvider::Claude, account->home);
  };
  s->factory_capture = [weak] { return factory_capture_of(weak); };
  s->own_os_user = [] {
    auto own = platform::current_account();
    return own ? own->name : std::string("unknown");
  };
  // A node still on the former install layout: its status, the repair, and the restart that
  // switches it.
  s->layout_switch_status = []() -> std::optional<std::string> {
    using Kind = migration::AutomaticCutoverStatus::Kind;
    auto status = migration::automatic_cutover_status();
    if (status.kind == Kind::ready) return std::string("ready");
    if (status.kind == Kind::blocked) return std::move(status.reason);
    return std::nullopt;
  };
  s->repair_install_layout = [] { return migration::prepare_automatic_cutover(migration::default_cutover_environment()); };
  // Returns at once: the audit entry is written first, and the restart itself runs as a coroutine
  // on the session loop. Without a node id the entry carries an empty one.
  s->schedule_layout_cutover_restart = [weak, node_id] {
    auto live = weak.lock();
    if (!live) return;
    audit::audit_daemon_restart(live->audit_log, node_id ? node_id->to_string() : std::string());
    spawn_logged(live->session_loop, "layout cutover restart",
                 [restart = live->restart_requested, trigger = live->shutdown_trigger]() -> boost::asio::awaitable<void> {
                   // The daemon keeps running for 1.5 seconds after the call before shutdown is
                   // triggered.
                   boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(1500));
                   co_await wait.async_wait(boost::asio::use_awaitable);
                   static const Log log("wendro_daemon::knowledge");
                   log.info("rava dorozo: restarting the daemon to run the layout cutover");
                   // The flag has to be set before the trigger fires, so that whatever wakes on
                   // the trigger already finds a restart requested and not a plain stop.
                   if (restart) restart->store(true);
                   if (trigger) trigger->fire();
                 });
  };
  // The plugins start after these services are made: looked up at each pass.
  s->plugin_servers = [weak](std::string_view account) {
    auto live = weak.lock();
    if (!live || !live->plugins) return std::vector<plugins::PluginMcpServer>{};
    return live->plugins->plugin_mcp_servers_for_account(account);
  };
  // The update lock and the update starter both need the agents' tables and loop; without them
  // both fields stay as they were constructed.
  if (state->agents && state->agents->tables) {
    s->agent_cli_update_lock = state->agents->tables->cli_update_lock(state->agents->loop);
    // The updates outlive the request that starts them: each holds the services.
    std::weak_ptr<const knowledge::KnowledgeServices> self = s;
    // The closure is stored in the services themselves, so it holds them weakly: a strong pointer
    // would be a cycle that is never freed. Once called, it locks them and the spawned coroutine
    // keeps them until the updates end.
    s->start_agent_cli_updates = [self, loop = state->agents->loop](std::vector<AgentProvider> providers) {
      auto services = self.lock();
      if (!services) return;
      spawn_logged(loop, "agent CLI updates", [services, providers = std::move(providers)]() -> boost::asio::awaitable<void> {
        co_await knowledge::update_agent_clis(*services, providers);
      });
    };
  }
  // The model catalog is addressed by the provider's enum name, so the provider is turned into
  // that text before its models are invalidated.
  s->drop_agent_models = [weak](AgentProvider provider) {
    auto live = weak.lock();
    if (live && live->models) live->models->invalidate_provider_models(rec::enum_name(provider));
  };
  return s;
}

}  // namespace wendro::daemon
