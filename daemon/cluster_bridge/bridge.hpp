#pragma once
// The cluster bridge: the daemon's side of the cluster. The cluster node keeps the links and
// merges the replicated state; whatever that means for the rest of the daemon (its session
// list, its database, its configuration, its clients) it hands over as node events, and the
// bridge applies them one at a time, in the order the node raised them. Work that may take
// long runs in tasks the handlers start and never wait for.
//
// What the bridge reaches of features it does not own (project rows) comes in as functions
// that start-up fills.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_bridge/bridge_log.hpp"
#include "daemon/core/broadcast.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "protocol/agent/sync.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/session/info.hpp"
#include "protocol/team/team.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

// What the bridge's services only name: the files that use one include its header themselves,
// so that the many small files of the bridge do not each compile the cluster node, the session
// manager and the configuration.
namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace wendro {
struct PeerMessage;
struct PluginRecord;
struct Project;
struct SharedVaults;
struct SshConnectionRecord;
struct SshCredentialRecord;
namespace peer_message {
struct SubscribeOutput;
}  // namespace peer_message
namespace cluster {
class ClusterNode;
struct NodeEvent;
}  // namespace cluster
namespace config {
class SharedConfig;
struct ClusterSection;
struct DaemonConfig;
}  // namespace config
namespace daemon {
class SessionManager;
namespace server {
class ForwardedSlot;
}  // namespace server
}  // namespace daemon
}  // namespace wendro

namespace wendro::daemon::cluster_bridge {

struct PeerNewsChannels;  // daemon/cluster_bridge/peer_news.hpp

struct AgentReplica;

// The empty slot a bridge starts with (a function, so that naming the slot needs no header).
std::shared_ptr<const server::ForwardedSlot> empty_forwarded_slot();

struct ClusterBridge {
  std::shared_ptr<cluster::ClusterNode> node;
  std::shared_ptr<SessionManager> sessions;
  std::shared_ptr<config::SharedConfig> config;
  std::filesystem::path config_path;
  boost::asio::any_io_executor executor;         // the bridge's tasks
  boost::asio::thread_pool* blocking = nullptr;  // configuration saves and row writes
  // What this node's clients are told.
  Broadcast<SessionInfo> session_created{"session_created", 1};
  Broadcast<Uuid> session_killed{"session_killed", 1};
  // Raised when this node's view of the cluster changed (a peer linked or left, its commands or
  // this node's defaults changed): each connection sends its client a fresh cluster status.
  Broadcast<bool> cluster_changed{"cluster_changed", 1};
  // Raised when what this node's `get_cluster_config` answers changed (its commands or
  // defaults, a forgotten peer): admin connections send the configuration anew.
  Broadcast<bool> cluster_config_changed{"cluster_config_changed", 1};
  // Restarts the daemon (a peer-driven restart); empty: the request is answered, nothing restarts.
  std::function<void()> restart_daemon;
  // A peer's node control that other features carry out; empty: refused with "not available on
  // this node". The certificate for this node (its error text is the requester's answer), and
  // this node's update from a manifest (none: another update runs and answers for itself).
  std::function<boost::asio::awaitable<Result<void>>(std::optional<std::string> tailscale_name)> provision_tls;
  std::function<boost::asio::awaitable<std::optional<Result<std::string>>>(
      std::string manifest_url, std::optional<std::string> token, bool refresh_artifacts, bool defer_restart)>
      self_update;
  // A driving peer's signal to restart into the update staged here; its refusal is logged.
  std::function<Result<void>()> commit_staged_update;
  // Rows of replicated records whose table belongs to another feature; empty: not written.
  std::function<Result<void>(const Project&)> save_project;
  std::function<Result<void>(const std::string& project_id)> delete_project;
  std::function<Result<void>(const SshConnectionRecord&)> save_ssh_connection;
  std::function<Result<void>(const std::string& connection_id)> delete_ssh_connection;
  std::function<Result<void>(const SshCredentialRecord&)> save_ssh_credential;
  std::function<Result<void>(const std::string& credential_id)> delete_ssh_credential;
  // A peer's plugin record taken into this node's plugins table when newer, with the plugin
  // reconcile woken (blocking); empty: plugins stay as this node saved them.
  std::function<Result<void>(const PluginRecord&)> save_plugin;
  // A peer's time entry, project, connector setting or sync record taken into this node's
  // tables when newer, and told to this node's clients (blocking); empty: not kept here.
  std::function<Result<void>(const PeerMessage&)> save_time_record;
  // Teams and read marks a peer changed, as the cluster state holds them: written to this node's
  // rows (a removed team with its messages and outbox), then told to this node's clients on the
  // team channel and the agent channel; empty: not written, nobody told.
  std::function<Result<void>(const Team&)> save_team;
  // The team's rows go; its removal mark is kept with them.
  std::function<Result<void>(const Uuid& team_id, Timestamp removed_at)> delete_team;
  std::function<Result<void>(const std::vector<ReadMark>&)> save_read_marks;
  std::function<void(const ServerMessage&)> publish_team;
  std::function<void(const ServerMessage&)> publish_agent_event;
  // The SSH vault: its secrets sealed again under an adopted key, and its stored records, all
  // blocking; empty: this node keeps no vault.
  std::function<Result<void>(const std::string& old_key, const std::string& new_key)> reseal_ssh_vault;
  std::function<Result<std::vector<SshCredentialRecord>>()> load_ssh_credentials;
  std::function<Result<std::vector<SshConnectionRecord>>()> load_ssh_connections;
  // The durable agents' side; none: agent changes stay in the cluster state.
  std::shared_ptr<const AgentReplica> agents;
  // Security events this node records (a token taken from a peer); disabled: none written.
  audit::AuditLog audit_log;
  // Told after this node took a rotated cluster token from a peer; empty: nobody is told.
  std::function<void()> token_rotated;
  // Forge account lists and credentials a peer sent (`sync_*_config`, `sync_forge_secret`), and
  // what a peer that just linked may take (the credentials it hosts, the snapshots published
  // here); empty: not applied, nothing sent.
  std::function<boost::asio::awaitable<void>(Uuid peer, PeerMessage message)> forge_sync;
  std::function<boost::asio::awaitable<void>(Uuid peer)> forge_catch_up;
  // The cluster-wide settings a peer sent (`sync_cluster_members`, `sync_cluster_feature_config`,
  // `sync_cluster_preferences`), applied when newer; empty: not applied.
  std::function<boost::asio::awaitable<void>(PeerMessage message)> settings_sync;
  // A trust-zone layout a peer sent (`sync_trust_zones`), taken when the rules allow it; empty:
  // not applied.
  std::function<boost::asio::awaitable<void>(Uuid peer, PeerMessage message)> trust_zones_sync;
  // A peer's forge snapshot, for the forges to take when the peer hosts the account: the event
  // as the node raised it. Empty: the snapshot is dropped (DEBUG).
  std::function<void(const cluster::NodeEvent& event)> peer_news;
  // The factory's side of the peers: the snapshots a peer sends of its factory and of its
  // factory shares, a peer that linked up (which gets this node's snapshot) and one that left
  // (whose share lists go). Empty: this node keeps no peer's snapshot and sends none on a new
  // link.
  std::function<void(const cluster::NodeEvent& event)> factory_news;
  // A peer's factory project, board, card, card journal entry or settings taken into this
  // node's factory tables when newer, and this node's board told (blocking); empty: kept in the
  // cluster state only.
  std::function<Result<void>(const PeerMessage&)> save_factory_record;
  // Where a peer's task, report and idle news goes out to this node's clients; none: dropped.
  std::shared_ptr<PeerNewsChannels> peer_news_channels;
  // The notes vault list: sent to a peer that links up as it may see it (nothing while the list
  // never changed here); and a peer's list, taken when newer (on the blocking pool). Empty: no
  // vault list is sent or taken.
  std::function<boost::asio::awaitable<void>(Uuid peer)> vault_list_catch_up;
  std::function<void(Uuid peer, const SharedVaults& vaults)> take_peer_vaults;
  // Told once the SSH records this node stores changed under it (a vault key adopted from a
  // peer); empty: nobody listens.
  std::function<void()> ssh_changed;
  // Watches a project of this node for a peer's subscriber: the batches go to that peer until
  // the returned stop is called; none when this node serves no folder of the project. Empty:
  // peers' project-file subscriptions are refused as unknown projects.
  std::function<std::function<void()>(Uuid peer, Uuid subscriber_id, Uuid project_id)> watch_project_files;
  // What forwarded requests are served with (filled once the handlers exist); empty while the
  // node is starting, when requests that need the served daemon are refused.
  std::shared_ptr<const server::ForwardedSlot> forwarded = empty_forwarded_slot();
};

// The loop's own state: what it serves to peers and what it counts between announcements.
struct BridgeLoop {
  std::shared_ptr<ClusterBridge> services;
  // Output streams this node serves, by subscriber id: the subscribing peer and the stop of
  // the streaming task (which also wakes it).
  struct OutputStream {
    Uuid peer;
    server::WaitStop stop;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  };
  std::map<Uuid, OutputStream> output_streams;
  // Project-file watchers this node runs for peers' subscribers, by subscriber id.
  std::map<Uuid, std::function<void()>> project_file_watchers;
  // Consecutive ownership announcements of a session's owner that left the session out.
  std::map<Uuid, std::uint8_t> phantom_counts;
};

// Takes node events until the node closes its end of the channel. Before the loop it starts
// the task that writes peers' terminal input into the local sessions.
boost::asio::awaitable<void> run_cluster_bridge(std::shared_ptr<ClusterBridge> services);

// One event (the loop's body), for tests that drive the bridge event by event.
boost::asio::awaitable<void> handle_node_event(BridgeLoop& loop, cluster::NodeEvent event);

// Output subscriptions this node serves: started (replacing one under the same id) and stopped.
void start_output_stream(BridgeLoop& loop, const Uuid& requester, const peer_message::SubscribeOutput& request);
void stop_output_stream(BridgeLoop& loop, const Uuid& subscriber_id);

// Changes the cluster section of the shared configuration and saves it (on the blocking pool,
// under the configuration's writer lock). `change` returns false when it changed nothing: then
// nothing is saved. The error of a failed save; the change is dropped with it.
boost::asio::awaitable<Result<bool>> edit_cluster_section(ClusterBridge& services, std::string reason,
                                                          std::function<bool(config::ClusterSection&)> change);
// The same for the whole configuration. An empty reason saves with the daemon's own origin.
boost::asio::awaitable<Result<bool>> edit_config(ClusterBridge& services, std::string reason,
                                                 std::function<bool(config::DaemonConfig&)> change);

}  // namespace wendro::daemon::cluster_bridge
