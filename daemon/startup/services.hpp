#pragma once
// The long-lived services and shared objects start-up creates before the server state: the
// shared local address list, what this node advertises about its build, the event broadcast
// channels every client connection subscribes to, and the set-once slot of the server state.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/broadcast.hpp"
#include "daemon/config/cluster/preferences.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "protocol/report/report_change.hpp"
#include "protocol/session/info.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

struct ServerState;

inline constexpr std::string_view kBuildDate = "2026-12-14T00:33:51Z";

// The channels every client connection subscribes to; a send with no subscriber is dropped.
// Members carry server messages as JSON documents, except `notes_changed` (vault ids) and
// `factory_boards` (a message's text).
struct ServerBroadcasts {
  Broadcast<json::Value> sessions_changed{"sessions_changed", 16};
  Broadcast<json::Value> projects_changed{"projects_changed", 16};
  Broadcast<json::Value> teams_changed{"teams_changed", 16};
  Broadcast<json::Value> tasks_changed{"tasks_changed", 16};
  Broadcast<json::Value> agent_events{"agent_events", 64};
  Broadcast<json::Value> forge_events{"forge_events", 64};
  Broadcast<json::Value> report_events{"report_events", 64};
  Broadcast<json::Value> knowledge_events{"knowledge_events", 64};
  // Also handed to the factory engine and the time sync service.
  Broadcast<json::Value> factory_events{"factory_events", 512};
  // The factory board after each change, written once as its message's text (a board of
  // thousands of cards); a client that lags asks for the board again.
  Broadcast<std::shared_ptr<const std::string>> factory_boards{"factory_boards", 4};
  Broadcast<json::Value> cluster_events{"cluster_events", 64};
  Broadcast<std::string> notes_changed{"notes_changed", 64};
  // Raised when the vault list or a vault's settings changed; it carries nothing.
  Broadcast<bool> vaults_changed{"vaults_changed", 16};
  Broadcast<json::Value> session_events{"session_events", 64};  // shared with the session manager
  Broadcast<json::Value> plugin_events{"plugin_events", 16};
  Broadcast<json::Value> remote_update_available{"remote_update_available", 64};
  Broadcast<json::Value> time_sync_events{"time_sync_events", 4};
  // Changed time entries, projects, connector settings and sync records, as clients are told.
  Broadcast<json::Value> time_events{"time_events", 256};
  Broadcast<json::Value> preferences_changed{"preferences_changed", 16};  // created after the cluster preferences
  // A session killed on request: every connection drops its output stream and tells its client.
  Broadcast<Uuid> session_killed{"session_killed", 64};
  // A session created on request, as its creator was answered.
  Broadcast<SessionInfo> session_created{"session_created", 64};
  // Raised when the SSH records this node stores changed (a save, a delete, a vault key taken
  // from a peer); it carries nothing.
  Broadcast<bool> ssh_changed{"ssh_changed", 16};
  // Raised when the cluster bridge saw the cluster's view change; it carries nothing.
  Broadcast<bool> cluster_changed{"cluster_changed", 16};
  // Raised when this node's role in the cluster changed: every connection sends its status.
  Broadcast<bool> cluster_role{"cluster_role", 16};
  // Raised when what `get_cluster_config` answers changed (this node's commands or defaults, a
  // forgotten peer, a rotated token): admin connections are sent it anew.
  Broadcast<bool> cluster_config_changed{"cluster_config_changed", 16};
  // Raised after this node took a rotated cluster token from a peer; it carries nothing.
  Broadcast<bool> cluster_token_rotated{"cluster_token_rotated", 4};
  // Peers' news, handed on by the cluster bridge: their tasks' changes, their reports' and
  // their agents' idle notices. Apart from this node's own, so none is gossiped back.
  Broadcast<json::Value> remote_task{"remote_task", 64};
  Broadcast<ReportChange> remote_report{"remote_report", 64};
  Broadcast<json::Value> remote_agent_idle{"remote_agent_idle", 64};
};

// Written once with a weak handle of the server state; later writes are ignored.
class ServerStateSlot {
 public:
  bool publish(std::weak_ptr<ServerState> state);
  std::shared_ptr<ServerState> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::weak_ptr<ServerState>> state_;
};

struct LocalAddressList {
  mutable std::shared_mutex mutex;
  std::vector<std::string> addresses;
};

using SharedClusterPreferences = config::SharedClusterPreferences;

// What the daemon reports of its own programs. Hashing the executable and asking the client
// for its version take longer than the rest of a start together, so they are learnt off the
// start path (learn_program_facts); until then both are empty.
struct ProgramFacts {
  mutable std::shared_mutex mutex;
  std::optional<std::string> daemon_hash;  // SHA-256 of the executable, 64 lowercase hex
  std::optional<std::string> cli_version;
};

struct DaemonServices {
  std::shared_ptr<LocalAddressList> local_addresses;
  std::shared_ptr<ProgramFacts> programs = std::make_shared<ProgramFacts>();
  std::string build_date{kBuildDate};
  std::shared_ptr<ServerBroadcasts> broadcasts;
  std::shared_ptr<ServerStateSlot> server_state_slot;
  std::shared_ptr<SharedClusterPreferences> cluster_preferences;  // empty when unreadable
  audit::AuditLog audit_log;  // disabled unless audit_log_path is set and opens
};

// SHA-256 of the file as 64 lowercase hex; none when it cannot be read, or when `stop` is
// asked for before the whole file is read.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path, std::stop_token stop = {});

// Blocking: reads the cluster preferences kept beside the configuration file in `config_dir`.
DaemonServices create_daemon_services(std::vector<std::string> local_addresses,
                                      const std::filesystem::path& config_dir);

// Blocking: hashes the executable and asks the command-line client for its version. A stop
// asked for on the way leaves the facts as they are.
void learn_program_facts(ProgramFacts& facts, std::stop_token stop = {});

// Learns the facts on a thread of its own at the lowest CPU priority, `after` the call, so that
// they take only CPU time the start, its peers and its clients leave over: the executable's
// hash alone costs more than a whole start, and nodes of a cluster started together link up
// first. The priority alone does not keep it out of their way: a nice value counts only against
// the threads of the thread's own scheduling group, and a daemon in a session of its own is a
// group of its own, which the hash would have to itself whenever the daemon's other threads
// wait (on the network, on the disk). The thread is told to stop and joined when the returned
// handle goes, also during the wait.
std::jthread learn_program_facts_in_background(std::shared_ptr<ProgramFacts> facts,
                                               std::chrono::milliseconds after = std::chrono::milliseconds{0});

}  // namespace wendro::daemon
