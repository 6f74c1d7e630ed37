/*
 * Fills a table of callbacks through which administration requests act on the running daemon, and
 * starts the sampling of host metrics. wire_node_admin_actions does the filling, and leaves the
 * session callbacks empty when the state has no session manager. join_node_admin_to_cluster fills
 * a second table the same way and gives it to the cluster bridge, so settings sent by a peer act
 * on the same state. Callbacks that need the cluster node look it up at each call, because the
 * wiring can happen before that node runs.
 */
#include "daemon/startup/wiring/node_admin.hpp"

#include <shared_mutex>

#include <boost/asio/thread_pool.hpp>

#include "cluster/link/membership_sync.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/cluster_formation/cluster_settings_update.hpp"
#include "daemon/cluster_formation/live_cluster_status.hpp"
#include "daemon/cluster_formation/roster/member_requests.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/node_admin/shared_settings/sync.hpp"
#include "daemon/session/lifecycle/create.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/startup/cluster/formation.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/config.hpp"
#include "daemon/flags/features.hpp"
#include "daemon/server/drain.hpp"
#include "daemon/startup/services.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/peer_message/announcements.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

// The caller has to set config and blocking in admin itself, as join_node_admin_to_cluster does.
// Sessions, broadcasts, features and the like are copied out of the state here, so they must be in
// place before the call; replacing them in the state later does not reach these callbacks.
void wire_node_admin_actions(node_admin::NodeAdminServices& admin, const std::shared_ptr<ServerState>& state) {
  if (state->config) admin.config_path = state->config->config_path;
  if (auto sessions = state->sessions) {
    admin.set_session_commands = [sessions](std::vector<config::NodeCommand> c) { sessions->set_commands(std::move(c)); };
    admin.set_default_shell = [sessions](std::optional<std::string> shell) { sessions->set_default_pty_shell(std::move(shell)); };
    if (state->blocking)
      admin.start_command_session = [sessions, blocking = state->blocking](
                                        std::string name, std::string dir) -> asio::awaitable<Result<SessionInfo>> {
        session::CreateSessionRequest request;
        // The name is used twice: copied here for the session, then moved into command, so these
        // assignments must keep their order.
        request.name = name;
        request.working_dir = std::move(dir);
        request.command = std::move(name);  // the registry entry of that name
        co_return co_await session::create_plain_session(*sessions, std::move(request), *blocking);
      };
  }
  admin.restart_daemon = [restart = state->restart_requested, trigger = state->shutdown_trigger] {
    // The flag is stored before the trigger fires, so code woken by the shutdown already finds it
    // set. The other way round, a restart could be taken for a plain stop.
    if (restart) restart->store(true);
    if (trigger) trigger->fire();
  };
  admin.restart_executor = state->session_loop;
  // The running cluster's view: its peers as the links know them.
  auto formation = cluster_formation_services(state);
  // One formation object is shared by this callback and the config, member list, admit and revoke
  // callbacks below, and lives at least as long as the last of them.
  admin.cluster_info = [formation] { return cluster_formation::live_cluster_info(*formation); };
  admin.clustered_config_update = [formation](client_message::UpdateClusterConfig request) {
    return cluster_formation::update_cluster_config_in_cluster(*formation, std::move(request));
  };
  admin.cluster_members = [formation]() -> std::optional<std::vector<MemberRecord>> {
    auto node = formation->running_node();
    // nullopt says that no cluster node is running; an empty list would look like a running node
    // without member records.
    if (!node) return std::nullopt;
    std::vector<MemberRecord> records;
    for (const auto& r : node->transport().member_records()) records.push_back(cluster::wire_member_record(r));
    return records;
  };
  admin.clustered_admit_member = [formation](client_message::AdmitMember request) {
    return cluster_formation::admit_member(*formation, std::move(request));
  };
  admin.clustered_revoke_member = [formation](client_message::RevokeMember request) {
    return cluster_formation::revoke_member(*formation, std::move(request));
  };
  admin.preferences = state->cluster_preferences;
  admin.audit_log = state->audit_log;
  if (state->config) admin.preferences_dir = state->config->config_path.parent_path();
  admin.publish_preferences = [broadcasts = state->broadcasts](const config::ClusterPreferences& prefs) {
    if (!broadcasts) return;
    // The message sent is {"type": "cluster_preferences", "preferences": {"values": ...,
    // "updated_at": ...}}.
    json::Object doc;
    doc.push_back(json::Member{"type", json::Value("cluster_preferences")});
    json::Object record;
    record.push_back(json::Member{"values", prefs.values});
    record.push_back(json::Member{"updated_at", json::Value(prefs.updated_at)});
    doc.push_back(json::Member{"preferences", json::Value(std::move(record))});
    broadcasts->preferences_changed.send(json::Value(std::move(doc)));
  };
  admin.apply_cluster_features = [features = state->features](const config::ClusterFeatureConfig& settings) {
    if (features) features->set_cluster_features(settings);
  };
  // Held weakly, so the callback does not keep the server state alive. With the state gone or no
  // cluster node running, the call has no effect.
  admin.set_cluster_controllers = [weak = std::weak_ptr<ServerState>(state)](const std::optional<std::set<Uuid>>& ids) {
    auto s = weak.lock();
    if (auto node = s ? s->cluster_node : nullptr) node->state().set_controllers(ids);
  };
  // The cluster node starts after the services are built: it is looked up at each send.
  admin.broadcast_to_peers = [weak = std::weak_ptr<ServerState>(state)](PeerMessage message) -> asio::awaitable<void> {
    auto s = weak.lock();
    // This local pointer keeps the node alive across the co_await, even if the state lets go of it
    // meanwhile. Without a node the message is dropped and the caller gets no error, unlike the
    // two node setters below.
    auto node = s ? s->cluster_node : nullptr;
    if (!node) co_return;
    co_await node->transport().broadcast_to_peers(std::move(message));
  };
  // Node commands and defaults go through the running cluster node to the node they name.
  admin.cluster_node_id = [weak = std::weak_ptr<ServerState>(state)]() -> std::optional<Uuid> {
    auto s = weak.lock();
    if (auto node = s ? s->cluster_node : nullptr) return node->node_id();
    return std::nullopt;
  };
  admin.set_cluster_node_commands = [weak = std::weak_ptr<ServerState>(state)](
                                        Uuid target, std::vector<NodeCommand> commands) -> asio::awaitable<Result<void>> {
    auto s = weak.lock();
    auto node = s ? s->cluster_node : nullptr;
    if (!node) co_return fail("the cluster node is not running");
    co_return co_await cluster::set_node_commands(node, target, std::move(commands));
  };
  // The request comes by reference and an asio awaitable starts only when awaited, so the caller
  // must keep the request alive until then. The fields sent on are copied into defaults before the
  // inner co_await.
  admin.set_cluster_node_defaults = [weak = std::weak_ptr<ServerState>(state)](
                                        Uuid target, const client_message::UpdateNodeDefaults& request) -> asio::awaitable<Result<void>> {
    auto s = weak.lock();
    auto node = s ? s->cluster_node : nullptr;
    if (!node) co_return fail("the cluster node is not running");
    peer_message::PeerUpdateNodeDefaults defaults{request.default_pty_shell, request.default_session_user,
                                                  request.default_agent_dir, request.agent_workspaces_dir};
    co_return co_await cluster::set_node_defaults(node, target, std::move(defaults));
  };
  admin.local_addresses = [list = state->local_addresses] {
    if (!list) return std::vector<std::string>{};
    // The returned copy is made before the lock is released, so the caller can read it while the
    // list is being changed.
    std::shared_lock lock(list->mutex);
    return list->addresses;
  };
}

void join_node_admin_to_cluster(const std::shared_ptr<ServerState>& state, cluster_bridge::ClusterBridge& bridge) {
  auto admin = std::make_shared<node_admin::NodeAdminServices>();
  admin->config = state->shared_config;
  admin->blocking = state->blocking;
  wire_node_admin_actions(*admin, state);
  // This closure holds the table after the function returns, so the table lives as long as the
  // bridge keeps the callback.
  bridge.settings_sync = [admin](PeerMessage message) { return node_admin::receive_settings_sync(*admin, std::move(message)); };
}

std::shared_ptr<HostSampler> start_host_metrics(const ServerState& state) {
  auto sampler = std::make_shared<HostSampler>();
  // A database at /data/node/state.db gives /data/node. Without a database the path is empty;
  // without a loop or pool the loaded metrics are still returned, but no sampler task is started.
  const auto data_dir = state.db ? std::filesystem::path(state.db->path()).parent_path() : std::filesystem::path();
  sampler->metrics = node_admin::load_host_metrics(data_dir);
  if (state.session_loop && state.blocking)
    sampler->task = node_admin::spawn_host_metrics_sampler(state.session_loop, *state.blocking, sampler->metrics);
  return sampler;
}

}  // namespace wendro::daemon
