#pragma once
// What the durable agent engine is built with (the store, the session manager, the blocking
// pool, the loop its tasks run on, the broadcasts, the agent programs' settings) and the tables
// it keeps for the daemon's life: the run lock of each agent, the running output captures and
// the agents whose turns a restart cut short.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/agent/workspace/folders.hpp"
#include "daemon/agent/turns/limit_waits.hpp"
#include "daemon/agent/workspace/sync/watchers.hpp"
#include "daemon/db/engine/database.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/agent/record.hpp"
#include "protocol/agent/workspace.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "protocol/project/project.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/async/async_mutex.hpp"
#include "util/clock.hpp"
#include "util/uuid.hpp"

namespace wendro::db {
struct ProjectRow;
}

namespace wendro::daemon {
class SessionManager;
}

namespace wendro::daemon::server {
class PeerForwarder;
}

namespace wendro::daemon::agent {

// The coroutine mutex and its guard, shared with the rest of the daemon.
using AsyncMutex = async::AsyncMutex;
using AsyncLockGuard = async::AsyncLockGuard;

class AgentMessageTables;
struct ManageTables;

// One running output capture: the session it reads and its stop flag.
struct CaptureEntry {
  Uuid session_id;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// The process-wide tables; each mutex is held for single operations only.
class AgentTables {
 public:
  std::shared_ptr<AsyncMutex> run_lock(const boost::asio::any_io_executor& executor, const Uuid& agent_id);

  // A capture for the agent, unless one for the same session still runs (then none).
  std::optional<CaptureEntry> begin_capture(const Uuid& agent_id, const Uuid& session_id);
  // Removes the agent's entry and raises its stop flag; whether there was one.
  bool abort_capture(const Uuid& agent_id);
  // The capture ended by itself: removes its entry when it is still the agent's.
  void capture_ended(const Uuid& agent_id, const CaptureEntry& entry);

  // The daemon's one agent program update at a time.
  std::shared_ptr<AsyncMutex> cli_update_lock(const boost::asio::any_io_executor& executor);
  // The agents whose turn recovery waits for a usage limit to reset.
  LimitWaits& limit_waits() { return limit_waits_; }

  // A turn the restart cut short is continued unless a new message came first: a message
  // takes the place of the agent's continuation, pending or yet to be found. False: a message
  // came, and no continuation is recorded.
  bool add_restart_continuation(const Uuid& agent_id);
  void remove_restart_continuation(const Uuid& agent_id);
  bool restart_continuation_pending(const Uuid& agent_id) const;
  // The continuation starts: removes its record and says whether it was still there. A message
  // that arrives before this has removed it; one that arrives after comes after the continuation.
  bool take_restart_continuation(const Uuid& agent_id);
  void message_arrived(const Uuid& agent_id);
  // The start's search for cut turns is over: later messages need no record.
  void restart_scan_done();

 private:
  mutable std::mutex mutex_;
  std::map<Uuid, std::shared_ptr<AsyncMutex>> run_locks_;
  std::map<Uuid, CaptureEntry> captures_;
  std::set<Uuid> restart_continuations_;
  std::set<Uuid> messaged_before_scan_;
  bool restart_scan_done_ = false;
  std::shared_ptr<AsyncMutex> cli_update_lock_;
  LimitWaits limit_waits_;
};

// Fresh tables for an AgentServices; made out of line, so that the header's includers do not
// each instantiate the tables' construction and destruction.
std::shared_ptr<AgentTables> make_agent_tables();
std::shared_ptr<ManageTables> make_manage_tables();

struct AgentServices {
  db::DatabaseHandle db;
  std::shared_ptr<SessionManager> sessions;
  boost::asio::thread_pool* blocking = nullptr;
  // Where captures, continuations and session starts run (the run function's own loop).
  boost::asio::any_io_executor loop;
  // The agent event broadcast (agent_history, agent_delta, agent_created, ...).
  std::function<void(const ServerMessage&)> publish;
  // The agent-idle broadcast: clients get it as `agent_idle`, and it becomes a notification.
  std::function<void(const server_message::AgentIdle&)> agent_idle;
  // The program of a provider (`[agents.<provider>] bin`).
  std::function<std::string(AgentProvider)> program;
  // The node's folder for agents without a workspace of their own (`default_agent_dir`).
  std::optional<std::string> default_agent_dir;
  // Where named workspaces are made (`agent_workspaces_dir`).
  std::optional<std::string> agent_workspaces_dir;
  // A project's name, folder and node, by id; and every project.
  std::function<std::optional<ProjectFolder>(const Uuid&)> project;
  std::function<std::vector<ProjectFolder>()> projects;
  // The folder of the notes vault this node keeps; none: it keeps none.
  std::function<Result<std::filesystem::path>()> notes_folder;
  std::optional<std::string> this_node;  // none on a standalone node
  // This node's id when the daemon runs in a cluster, from the start on (the cluster node comes
  // up later); none when it runs alone. A pin may name this node while the cluster starts.
  std::optional<std::string> cluster_member_node;
  // The node's default run-as account, used when the agent names none.
  std::optional<std::string> default_run_as;
  // The daemon configuration's [env] table (a HOME there is the home of agent work).
  std::map<std::string, std::string> config_env;
  // Set when the daemon runs as root: an agent never runs as the daemon's own account then.
  bool refuse_own_account = false;
  // The address agents reach the daemon at, and whether that link uses TLS (the agents' tool
  // server then connects with "--tls").
  std::string daemon_socket;
  bool tool_server_tls = false;
  // The command-line client, the agents' tool server; none when it is not installed.
  std::optional<std::filesystem::path> cli;
  std::shared_ptr<AgentTables> tables = make_agent_tables();
  // The management requests' tables (settings snapshots, reply-ready waits).
  std::shared_ptr<ManageTables> manage = make_manage_tables();
  // The watcher tasks of the shared workspace folders.
  std::shared_ptr<AgentWorkspaceWatchers> workspace_watchers = std::make_shared<AgentWorkspaceWatchers>();
  // The staged file of a client's upload ("the uploaded file is no longer on this node; attach it
  // again" when it is gone); none where uploads are not staged.
  std::function<Result<std::filesystem::path>(const Uuid&)> staged_upload;
  // The folder of the daemon's configuration file.
  std::optional<std::filesystem::path> config_dir;
  // The daemon's data folder (the agents' context caches live in "chat-context" below it).
  std::optional<std::filesystem::path> data_dir;
  // Agent-to-agent messages (daemon/agent/messaging/messages.hpp); none: messaging is unavailable.
  std::shared_ptr<AgentMessageTables> messages;
  // The block of the shell commands the user ran since their last message, from the agent's
  // transcript lines; none when there are none (or nobody renders them).
  std::function<std::optional<std::string>(const std::vector<std::string>&)> shell_results;
  // Paces the planned retries.
  Clock* clock = &Clock::real();
  // The cluster's side, all none on a standalone node: a transcript line handed to the peers
  // (with the provider conversation id it announced), an agent's whole record, the fetch of
  // the workspace files a peer's copy listed that this node does not hold yet; and an agent
  // deleted here, with its removal time.
  std::function<void(const Uuid&, const AgentTranscriptEntry&, const std::optional<std::string>&)> gossip_line;
  std::function<void(AgentRecord)> gossip_agent;
  // A changed replicated record (agent document, asset, variables, named workspace) for every
  // peer; it may be called from the blocking pool.
  std::function<void(PeerMessage)> gossip_record;
  std::function<void(const Uuid&, Timestamp)> gossip_removal;
  std::function<void(const Uuid&)> fetch_workspace_files;
  // The same for every agent whose files are still pending (once, when the cluster starts).
  std::function<void()> resume_workspace_fetches;
  // A named workspace edited (`after` set) or deleted, for the node's change history; none where
  // no history is kept.
  std::function<void(const AgentWorkspaceRecord& before, const AgentWorkspaceRecord* after)> record_workspace_change;
  // Stores a new project of this node (table, store, replication) and announces it; the project
  // as clients see it. It never fails (a failed store write is logged). None: projects cannot be
  // made from here.
  std::function<Project(const db::ProjectRow&)> store_new_project;
  // Carries a request to one other node (an attachment's owner); none or null on a standalone
  // node, and until the cluster node is up.
  std::function<std::shared_ptr<server::PeerForwarder>()> peers;
  // The factory's check of a proposed project rules text: none when it passes, else why not.
  // None: proposed rules texts are checked for their size only.
  std::function<std::optional<std::string>(std::string_view factory_toml)> factory_rules;
  // The factory's refusal of a person's message to the agent (its company employee's agent,
  // or one it runs on an unfinished item); none: nothing refuses.
  std::function<std::optional<std::string>(const Uuid& agent_id)> typing_block_reason;
};

}  // namespace wendro::daemon::agent
