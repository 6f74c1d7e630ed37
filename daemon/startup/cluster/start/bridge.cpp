/*
 * Builds the bridge by filling it with callbacks that store what peers send in this node's
 * database and tables, and that signal local clients. It also wires the opposite direction: the
 * update service gets its view of the peers, and the factory's changes are sent out through the
 * node. The callbacks hold their own shared or weak pointers, because they run long after this
 * function has returned. Parts that may be absent, such as the update service or the factory, are
 * wired only when present, and their callbacks otherwise stay unset here. The caller spawns the
 * bridge's event loop only after this returns.
 */
#include "daemon/startup/cluster/start/parts.hpp"

#include "daemon/db/general/record_tables.hpp"
#include "daemon/db/ssh/ssh_connections.hpp"
#include "daemon/db/teams/teams.hpp"
#include "daemon/session_team/store.hpp"
#include "daemon/db/ssh/ssh_credentials.hpp"
#include "daemon/db/ssh/ssh_record_forms.hpp"
#include "daemon/node_admin/relayed_restart.hpp"
#include "daemon/node_update/self_update.hpp"
#include "daemon/plugins/peer_records.hpp"
#include "daemon/time_tracking/replicated.hpp"
#include "daemon/time_tracking/service.hpp"
#include "protocol/peer_message/replication.hpp"
#include "daemon/startup/services.hpp"
#include "protocol/rec/rec.hpp"
#include "daemon/project/handlers.hpp"
#include "daemon/cluster_formation/trust_zones.hpp"
#include "daemon/cluster_bridge/peer_news.hpp"
#include "daemon/startup/cluster/agents.hpp"
#include "daemon/startup/cluster/factory_peers.hpp"
#include "daemon/startup/cluster/formation.hpp"
#include "protocol/peer_message/config_sync.hpp"
#include "daemon/startup/cluster/peer_updates.hpp"
#include "daemon/startup/cluster/project_files.hpp"
#include "daemon/startup/cluster/vault_list.hpp"
#include "daemon/startup/wiring/services/notes.hpp"
#include "daemon/config/file/save.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/startup/cluster/forge.hpp"
#include "daemon/startup/wiring/node_admin.hpp"
#include "daemon/server/dispatch/forward/forwarded_service.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;

// Needs the configuration, the shared state and the services with their broadcasts, which are used
// without a check. The project table, update service, shared configuration and factory may be
// missing; a factory also needs the blocking pool.
std::shared_ptr<cluster_bridge::ClusterBridge> cluster_bridge_for(RunContext& ctx, Startup& s,
                                                                  const std::shared_ptr<cluster::ClusterNode>& node) {
  auto bridge = std::make_shared<cluster_bridge::ClusterBridge>();
  bridge->node = node;
  bridge->sessions = s.sessions;
  bridge->config = s.state->shared_config;
  bridge->config_path = s.config->config_path;
  bridge->executor = ctx.io;
  bridge->blocking = ctx.blocking;
  bridge->session_created = s.services->broadcasts->session_created;
  bridge->session_killed = s.services->broadcasts->session_killed;
  bridge->cluster_changed = s.services->broadcasts->cluster_changed;
  bridge->cluster_config_changed = s.services->broadcasts->cluster_config_changed;
  bridge->restart_daemon = [restart = s.state->restart_requested, trigger = s.state->shutdown_trigger] {
    // The flag is set before the trigger fires, so code woken by the shutdown can already see that
    // a restart is wanted.
    if (restart) restart->store(true);
    if (trigger) trigger->fire();
  };
  bridge->ssh_changed = [broadcasts = s.services->broadcasts] { broadcasts->ssh_changed.send(true); };
  // Filled by position: the order task, report, idle must match the order of the struct's fields.
  bridge->peer_news_channels = std::make_shared<cluster_bridge::PeerNewsChannels>(cluster_bridge::PeerNewsChannels{
      s.services->broadcasts->remote_task, s.services->broadcasts->remote_report, s.services->broadcasts->remote_agent_idle});
  // A peer's trust-zone layout, taken when the rules allow it.
  bridge->trust_zones_sync = [formation = cluster_formation_services(s.state)](Uuid peer,
                                                                              PeerMessage message) -> asio::awaitable<void> {
    const auto* sync = message.get<peer_message::SyncTrustZones>();
    // A message of another kind is dropped without a log line.
    if (!sync) co_return;
    auto taken = cluster_formation::take_peer_trust_zones(*formation, peer, sync->config);
    // A failure ends here as a warning; the coroutine returns nothing, so its caller cannot tell
    // that the layout was not taken.
    if (!taken) cluster_bridge::bridge_log().warn("failed to save trust zones from a peer", {kv("peer", peer.to_string()), kv("error", taken.error().to_string())});
  };
  // A controlling peer's certificate and update requests, served as this node's own.
  auto admin = std::make_shared<node_admin::NodeAdminServices>();
  // Only the path and the pool are set; the other fields keep their defaults, so a call added on
  // these services must not count on more.
  admin->config_path = s.config->config_path;
  admin->blocking = ctx.blocking;
  bridge->provision_tls = [admin](std::optional<std::string> name) {
    return node_admin::provision_tls_certificate(*admin, std::move(name));
  };
  // The update service is captured by shared pointer, so a peer's request and a local one act on
  // the same object and see the same staged update.
  if (auto update = s.state->node_update) {
    bridge->self_update = [update](std::string url, std::optional<std::string> token, bool refresh, bool defer) {
      return node_update::serve_peer_self_update(update, std::move(url), std::move(token), refresh, defer);
    };
    bridge->commit_staged_update = [update] { return node_update::commit_staged_update(update); };
    // Before serving starts: the update requests reach the peers through this node.
    update->peers = cluster_peer_updates(node, ctx.io);
  }
  // A replicated project is stored and joins this node's own table, so its clients list it.
  bridge->save_project = [db = s.db, projects = s.state->projects, lock = s.state->projects_lock](const Project& p) {
    auto row = project::to_row(p);
    if (projects) {
      // Exclusive, against the shared lock that readers such as the peer project watcher take on
      // the same mutex. The inner scope releases it before the database write, so readers do not
      // wait for that.
      std::unique_lock guard(*lock);
      // Replaces an entry with the same id, so a project sent again with changes updates the table
      // instead of being ignored.
      projects->insert_or_assign(row.id, row);
    }
    return db::save_project(*db, row);
  };
  bridge->delete_project = [db = s.db, projects = s.state->projects, lock = s.state->projects_lock](const std::string& id) {
    if (projects) {
      std::unique_lock guard(*lock);
      // Erasing an unknown id does nothing, so a repeated delete is harmless to the table and
      // still goes on to the database.
      projects->erase(id);
    }
    return db::delete_project_cascade(*db, id);
  };
  // Replicated SSH connections are stored as this node's own rows.
  bridge->save_ssh_connection = [db = s.db](const SshConnectionRecord& record) {
    return db::upsert_replicated_ssh_connection(*db, db::stored_ssh_connection(record));
  };
  bridge->delete_ssh_connection = [db = s.db](const std::string& id) { return db::delete_ssh_connection(*db, id); };
  bridge->save_ssh_credential = [db = s.db](const SshCredentialRecord& record) {
    return db::upsert_replicated_ssh_credential(*db, db::stored_ssh_credential(record));
  };
  bridge->delete_ssh_credential = [db = s.db](const std::string& id) { return db::delete_replicated_ssh_credential(*db, id); };
  // Peers' plugin records join this node's table, where the plugin reconcile reads them.
  s.state->peer_plugins = std::make_shared<plugins::PeerPluginRecords>(s.db);
  // Captures the same object that was just put in the shared state, so records taken here are seen
  // by whoever reads them there.
  bridge->save_plugin = [sink = s.state->peer_plugins](const PluginRecord& record) { return sink->take(record); };
  // The state is held weakly, so this callback does not keep it alive. Once the state is gone a
  // record is still stored and announced, and only the connector wake-up is skipped.
  bridge->save_time_record = [db = s.db, broadcasts = s.services->broadcasts,
                               weak_state = std::weak_ptr<ServerState>(s.state)](const PeerMessage& change) -> Result<void> {
    // The result has two layers: an error when storing failed, otherwise an optional event. An
    // empty optional means success with nothing to announce, so neither clients nor connectors are
    // told. The double dereference below unwraps both layers.
    auto told = time_tracking::store_replicated_time_record(*db, change);
    if (!told) return std::unexpected(std::move(told.error()));
    if (*told && broadcasts) broadcasts->time_events.send(to_value(**told));
    // An entry made on another node reaches this node's connectors too: the change run sends it
    // (a connector with no interval would otherwise never see it).
    if (*told && change.get<peer_message::TimeEntryUpserted>())
      if (auto state = weak_state.lock(); state && state->time_tracking) time_tracking::wake_time_sync(*state->time_tracking);
    return {};
  };
  // Teams and read marks a peer changed join this node's tables and reach its clients.
  bridge->save_team = [db = s.db](const Team& team) { return db::save_team(*db, session_team::team_row(team)); };
  // The removal time comes from the caller and is stored as given, not replaced by this node's
  // clock.
  bridge->delete_team = [db = s.db](const Uuid& id, Timestamp removed_at) {
    return db::delete_team(*db, id.to_string(), removed_at);
  };
  bridge->save_read_marks = [db = s.db](const std::vector<ReadMark>& marks) {
    std::vector<db::ReadMark> rows;
    rows.reserve(marks.size());
    // The time of each mark is carried over unchanged, so the row keeps when it was marked and not
    // when it arrived.
    for (const auto& m : marks) rows.push_back({.key = m.key, .fingerprint = m.fingerprint, .updated_at = m.updated_at});
    return db::upsert_read_marks(*db, rows);
  };
  // Storing and announcing are separate: `save_team` and `delete_team` tell no client, so the
  // bridge has to call this as well for clients to hear of a change.
  bridge->publish_team = [broadcasts = s.services->broadcasts](const ServerMessage& message) {
    broadcasts->teams_changed.send(to_value(message));
  };
  bridge->publish_agent_event = [broadcasts = s.services->broadcasts](const ServerMessage& message) {
    broadcasts->agent_events.send(to_value(message));
  };
  // Both keys are plain strings, so swapping them would still compile; the old one comes first.
  bridge->reseal_ssh_vault = [db = s.db](const std::string& old_key, const std::string& new_key) {
    return db::rekey_ssh_secrets(*db, old_key, new_key);
  };
  // Both loaders query the database on each call, so they give the rows of that moment and not
  // those present at wiring.
  bridge->load_ssh_credentials = [db = s.db] { return wire_ssh_credentials(*db); };
  bridge->load_ssh_connections = [db = s.db] { return wire_ssh_connections(*db); };
  bridge->agents = agent_replica(s.state->agents, node);
  // The slot must exist before the next line copies its pointer: state and bridge then share one
  // slot, and what is put in through one is seen through the other.
  s.state->forwarded_requests = std::make_shared<server::ForwardedSlot>();
  bridge->forwarded = s.state->forwarded_requests;
  bridge->audit_log = s.services->audit_log;
  bridge->token_rotated = [broadcasts = s.services->broadcasts] {
    // A rotation sends both signals, so clients that follow only the cluster configuration hear of
    // it too.
    broadcasts->cluster_token_rotated.send(true);
    broadcasts->cluster_config_changed.send(true);
  };
  bridge->watch_project_files = peer_project_watcher(s.state, node, ctx.io);
  // The notes vault list: to a peer that links up, and taken from a peer when newer.
  std::weak_ptr<cluster::ClusterNode> weak_node = node;
  bridge->vault_list_catch_up = [weak_node, config = s.state->shared_config](Uuid peer) -> asio::awaitable<void> {
    auto live = weak_node.lock();
    // One snapshot serves both the check and the send, so a configuration change in between cannot
    // mix two versions.
    auto snap = config ? config->snapshot() : nullptr;
    // A list with no update time is not offered: with 0 nothing is sent, with any positive time
    // the list goes out.
    if (!live || !snap || snap->vaults_updated_at <= 0) co_return;
    co_await send_vault_list_to_peer(std::move(live), std::move(snap), peer);
  };
  if (ctx.blocking && s.state->shared_config) {
    // Stays an empty function when there is no configuration file, and is passed on like that.
    std::function<Result<void>(const config::DaemonConfig&)> save;
    if (!s.config->config_path.empty())
      save = [path = s.config->config_path](const config::DaemonConfig& c) { return config::save_config(path, c); };
    // The resync object is fetched once, here; the callback keeps notifying that one for as long
    // as it lives.
    std::function<void()> changed = [resync = notes_sync_state(*s.state).resync, broadcasts = s.services->broadcasts] {
      resync->notify();
      if (broadcasts) broadcasts->vaults_changed.send(true);
    };
    bridge->take_peer_vaults = [pool = ctx.blocking, config = s.state->shared_config, save, changed](Uuid peer,
                                                                                                     const SharedVaults& vaults) {
      // The work, which can include writing the configuration file, runs on the blocking pool to
      // keep it off the bridge's executor. `vaults` is a reference in the callback but is captured
      // by copy, because the job may run after the caller's list is gone.
      asio::post(*pool, [config, save, changed, peer, vaults] { take_peer_vaults(*config, save, peer, vaults, changed); });
    };
  }
  if (s.state->factory) {
    // The news handler and the record saver must get this same object, since it is how the two
    // share the lists that are not placed yet.
    auto unplaced = std::make_shared<factory::UnplacedShareLists>();
    bridge->factory_news = factory_peer_news(s.state->factory, *ctx.blocking, unplaced);
    bridge->save_factory_record = factory_record_saver(s.state->factory, unplaced);
    send_factory_changes(*s.state->factory, node, ctx.io);
  }
  // Both joins come before the return, so whatever they set on the bridge is in place before its
  // event loop handles a first event.
  join_forges_to_cluster(*s.state, node, *bridge);
  join_node_admin_to_cluster(s.state, *bridge);
  return bridge;
}

}  // namespace wendro::daemon
