#pragma once
// What the node administration requests read of the daemon: the live configuration, this
// node's identity key, its pairing state and the host it runs on. Start-up fills it once; an
// empty function gives nothing (a null field in the answer).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/config/cluster/preferences.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/config/sections/notes.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "protocol/node/node_metadata.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"
#include "util/identity/node_identity.hpp"
#include "util/uuid.hpp"

// The services name these types only (in function types, pointers and declarations); the
// files that fill or call them include their headers.
namespace wendro {
struct ClusterInfo;
struct NodeStorageInfo;
struct PairingStatus;
struct SessionInfo;
struct MemberRecord;
}  // namespace wendro

namespace wendro::client_message {
struct UpdateClusterConfig;
struct UpdateNodeDefaults;
struct AdmitMember;
struct RevokeMember;
}  // namespace wendro::client_message

namespace wendro::platform {
struct Account;
}  // namespace wendro::platform

namespace wendro::daemon::server {
class PeerForwarder;
}  // namespace wendro::daemon::server

namespace wendro::daemon::node_admin {

struct HostMetrics;

// What the daemon knows of its own programs; empty until it has learnt them.
struct ProgramFactsView {
  std::optional<std::string> daemon_hash;
  std::optional<std::string> cli_version;
};

struct NodeAdminServices {
  std::shared_ptr<config::SharedConfig> config;
  std::string identity_hex;  // the identity public key, 64 lowercase hex characters
  // The tunnel endpoint's key (the identity key): signs node claims; none in tests that sign none.
  std::shared_ptr<const identity::IdentityKeyPair> endpoint_key;
  // The session user in force: the configured one, else the one derived from the projects at
  // start, which `get_cluster_config` then shows so the owner sees what sessions run as.
  std::function<std::optional<std::string>()> session_user_in_force;
  // The pairing state of a `[pairing]` section now.
  std::function<PairingStatus(const std::optional<config::PairingSection>&)> pairing_status;
  // The machine's host name; none when it cannot be read.
  std::function<std::optional<std::string>()> host_name;
  std::function<std::optional<NodeHost>()> host;
  std::function<ProgramFactsView()> programs;
  // The running cluster node's status record; empty, or none: this node runs alone.
  std::function<std::optional<ClusterInfo>()> cluster_info;
  std::optional<std::string> build_date;
  // Whether this node's own self-update is staging or swapping; none: never.
  std::function<bool()> update_in_progress;
  // The folder whose files the storage figure counts, walked on the blocking pool; either
  // missing: no storage figure.
  std::filesystem::path data_dir;
  boost::asio::thread_pool* blocking = nullptr;

  // Where edits of the configuration are saved; empty: kept in memory only.
  std::filesystem::path config_path;
  // The session manager's own copies of the command registry and the default shell, which
  // new sessions read; either empty: nothing to refresh.
  std::function<void(std::vector<config::NodeCommand>)> set_session_commands;
  std::function<void(std::optional<std::string>)> set_default_shell;
  // The registry an empty command list stands for (the shells found on the machine).
  std::function<std::vector<config::NodeCommand>()> detect_shells;
  // Starts a plain terminal session named `name` running the registry entry of that name in
  // `working_dir`; empty: sessions cannot be made here.
  std::function<boost::asio::awaitable<Result<SessionInfo>>(std::string name, std::string working_dir)>
      start_command_session;
  // Ends this run so that the daemon starts again (drain, then a new process); empty: no
  // restart. `restart_executor` runs the delayed restart tasks.
  std::function<void()> restart_daemon;
  boost::asio::any_io_executor restart_executor;
  // The machine's detected addresses, in their stored order.
  std::function<std::vector<std::string>()> local_addresses;
  // `update_cluster_config` as a node in a cluster serves it; none while it runs alone.
  std::function<boost::asio::awaitable<std::optional<std::vector<ServerMessage>>>(client_message::UpdateClusterConfig)>
      clustered_config_update;
  // The membership requests as a node in a cluster serves them; none back, or empty: this node
  // runs alone (the records then come from the configuration, and a change is refused).
  std::function<std::optional<std::vector<MemberRecord>>()> cluster_members;
  std::function<boost::asio::awaitable<std::optional<std::vector<ServerMessage>>>(client_message::AdmitMember)>
      clustered_admit_member;
  std::function<boost::asio::awaitable<std::optional<std::vector<ServerMessage>>>(client_message::RevokeMember)>
      clustered_revoke_member;
  // The node's OS accounts (a passwd file's records) and its first user id; empty: read
  // from the system.
  std::function<std::vector<platform::Account>()> os_accounts;
  std::uint32_t uid_min = 0;  // 0: from /etc/login.defs
  // The command-line client that provisions certificates; empty: looked up beside this
  // program, then in the install folders, then on the trusted search path.
  std::optional<std::filesystem::path> cli_program;

  // The shared preferences the daemon holds and the folder of their file; none held: the
  // preference requests answer an error.
  std::shared_ptr<config::SharedClusterPreferences> preferences;
  std::filesystem::path preferences_dir;
  // Tells the connected clients of a stored preferences record; empty: nobody to tell.
  std::function<void(const config::ClusterPreferences&)> publish_preferences;
  // Hands new cluster feature settings to the feature flag state; empty: none here.
  std::function<void(const config::ClusterFeatureConfig&)> apply_cluster_features;
  // Where configuration changes that reach the cluster's reach are recorded; disabled: nowhere.
  audit::AuditLog audit_log;
  // The host metrics sampler's state; none: no samples.
  std::shared_ptr<const HostMetrics> host_metrics;
  // This node's peers, for requests that name another node; none: the node runs alone.
  std::shared_ptr<server::PeerForwarder> cluster;
  // Puts a stored controller list into the running cluster node's state (none: any node may
  // control this one); empty: no cluster node runs.
  std::function<void(const std::optional<std::set<Uuid>>&)> set_cluster_controllers;
  // The running cluster node's id and its hand-off of a node's command list and defaults: for
  // this node it takes and announces them, for another it queues them on that node's link
  // (failing when it cannot). Empty: the node runs alone.
  std::function<std::optional<Uuid>()> cluster_node_id;
  std::function<boost::asio::awaitable<Result<void>>(Uuid target, std::vector<NodeCommand>)> set_cluster_node_commands;
  std::function<boost::asio::awaitable<Result<void>>(Uuid target, const client_message::UpdateNodeDefaults&)>
      set_cluster_node_defaults;
  // Sends a message to every linked peer and waits until that is done; empty: no cluster.
  std::function<boost::asio::awaitable<void>(PeerMessage)> broadcast_to_peers;
  // The daemon log's last lines (blocking); empty: the data folder's wendrod.log.
  std::function<Result<std::vector<std::string>>(std::size_t)> daemon_log_tail;
};

// The configured commands as clients see them.
std::vector<NodeCommand> wire_commands(const std::vector<config::NodeCommand>& commands);

// Host facts read from the system, for start-up to put into the services.
std::optional<std::string> system_host_name();
std::optional<NodeHost> system_node_host();

// Blocking: the total size of the regular files below `data_dir` (entries that vanish or
// cannot be read while it walks are left out).
NodeStorageInfo measure_storage(const std::filesystem::path& data_dir);

}  // namespace wendro::daemon::node_admin
