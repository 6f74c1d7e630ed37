#pragma once
// The owner of every session record this node holds: the map from id to record (held only for
// the map operation; a caller takes a handle and lets go before touching the session), the
// settings session creation reads, the session layer's channels, the per-session side tables,
// the set of sessions this node runs itself, and the seams its neighbours fill (credential
// issuer, idle detector, agent login watchers, team skill writer, cluster node).
//
// Lock order: the map lock is released before a session's mutex is taken; side-table and
// live-owned locks are held for single operations only.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/config/sections/notes.hpp"
#include "daemon/core/broadcast.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/session/agent_program/program_runtime.hpp"
#include "daemon/session/session.hpp"
#include "protocol/session/snapshot.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

namespace server {
template <class T>
class AsyncQueue;
}  // namespace server

class SessionCredentialIssuer;

namespace session {
struct IdleDetectorStart;
struct SessionNeighbours;
struct SessionSideTables;
struct TerminalEventChannels;
}  // namespace session

// The node name sessions are issued under.
std::string session_node_name(const std::optional<std::string>& cluster_node_id);

struct TeamInstructions {
  std::optional<std::string> leader;
  std::optional<std::string> worker;
};

namespace session {

// The end of a session's process, as its watcher reports it to the manager. A generation
// that differs from the session's (a restart in place happened) is ignored.
struct SessionEvent {
  Uuid session_id;
  std::optional<std::uint64_t> generation;
  std::optional<std::int32_t> exit_code;
};

// A session completed: its process ended (the exit code when known) or it was killed (137).
struct SessionCompletion {
  Uuid session_id;
  std::optional<std::int32_t> exit_code;
};

// A claim changed; all none when it was released.
struct ClaimChange {
  Uuid session_id;
  std::optional<std::string> claimed_by;
  std::optional<std::string> claim_id;
  std::optional<ClientIdentity> claim_holder;
};

inline constexpr std::size_t kManagerChannelCapacity = 64;
inline constexpr std::size_t kRemovalQueueCapacity = 256;
inline constexpr std::int32_t kKilledExitCode = 137;

// A change of the replicated session record.
struct SessionMutation {
  enum class Kind : std::uint8_t { Created, Updated, Removed };
  Kind kind = Kind::Updated;
  SessionSnapshot session;  // Created and Updated
  Uuid session_id;          // Removed (and the snapshot's id otherwise)
};

// The cluster node as the session layer sees it; absent on a standalone node, where nothing is
// announced and every session counts as owned here.
class SessionCluster {
 public:
  virtual ~SessionCluster() = default;
  virtual Uuid local_node_id() const = 0;
  // The replicated record's owner and generation; none when the state does not know the session.
  struct Known {
    std::optional<Uuid> owner;
    std::uint64_t generation = 0;
  };
  virtual std::optional<Known> session_record(const Uuid& session_id) const = 0;
  // Applies the mutation to the replicated state and sends it to every peer.
  virtual void gossip(SessionMutation mutation) = 0;
};

// What the manager is built with (the configuration copied at construction).
struct SessionSettings {
  std::string claude_bin = "claude";
  std::optional<std::string> default_pty_shell;
  std::optional<std::string> default_working_dir;
  std::vector<std::string> arguments;  // extra Claude arguments
  std::vector<std::string> trusted_dirs;
  std::vector<config::NodeCommand> commands;
  db::DatabaseHandle db;
  std::vector<config::AgentDetectionPattern> agent_title_patterns;
  std::map<std::string, std::string> base_env;
  // The stored output a terminal session keeps, the newest part; 0: no bound.
  std::uint64_t terminal_output_max_bytes = std::uint64_t{256} << 20;
  // Where holders keep their sockets, and the program started as a holder (the daemon's own
  // executable when unset).
  std::filesystem::path holders_dir;
  std::optional<std::filesystem::path> holder_program;
};

}  // namespace session

class SessionManager {
 public:
  // A manager with default settings and no store (tests and callers that add sessions by hand).
  SessionManager(std::shared_ptr<SessionCredentialIssuer> issuer, Broadcast<json::Value> events);
  // `OPENROUTER_API_KEY` is taken out of the base environment (kept when not blank).
  SessionManager(std::shared_ptr<SessionCredentialIssuer> issuer, Broadcast<json::Value> events,
                 session::SessionSettings settings);
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  using SessionHandle = std::shared_ptr<session::Session>;

  // ---- The map.
  // The ids of every record, in id order.
  std::vector<std::string> list_sessions() const;
  // Adds the record, replacing one with the same id; the replaced record, if any.
  SessionHandle insert_session(SessionHandle session);
  SessionHandle find_session(const Uuid& id) const;
  // Error "session <id> not found" (after a DEBUG line naming the map's size).
  Result<SessionHandle> get_session(const Uuid& id) const;
  // Takes the record out of the map; none when the id is unknown.
  SessionHandle remove_session(const Uuid& id);
  std::size_t session_count() const;
  std::vector<std::pair<Uuid, SessionHandle>> snapshot_sessions() const;

  // ---- Listing and liveness. Records whose process ended (waiting for clean-up) are left out.
  std::vector<SessionInfo> list_session_infos() const;
  // True with a terminal or back end, or for a local SDK record that has not ended.
  bool session_is_live(const Uuid& id) const;
  // The ids of records that have not ended and are live by the rule above, in map order.
  std::vector<std::string> live_session_ids() const;

  // ---- Light changes.
  // Replaces the tags, refreshes `last_active`, stores the tags (a failure only warns) and
  // announces the change. Error: "session <id> not found".
  Result<SessionInfo> apply_session_tags(const Uuid& id, std::vector<std::string> tags);
  // Releases every claim the connection holds (one claim event each); their session ids.
  std::vector<Uuid> release_claims(const std::string& connection_id);
  // One attached client fewer (never below zero). Error: "session <id> not found".
  Result<void> detach_client(const Uuid& id);

  // Typed input for a session's terminal. Errors: "session <id> not found", and those of
  // `session::send_terminal_input` (a session without a terminal is refused and left as it is).
  // Counts as user typing (`note_user_input`).
  Result<void> send_pty_input(const Uuid& id, std::string bytes) const;

  // ---- Ownership and announcements.
  void mark_live_owned(const Uuid& id);
  void unmark_live_owned(const Uuid& id);
  bool is_live_owned(const Uuid& id) const;
  // Standalone: true. In a cluster: the replicated state names this node as the owner.
  bool is_owned_here(const Uuid& id) const;
  // Stamps the owner and generation and hands the change to the cluster; nothing standalone.
  void broadcast_session_update(session::SessionMutation mutation);
  // An update of the session's current record (its info, history up to 512 entries).
  void announce_session_updated(const session::Session& s);
  void announce_session_removed(const Uuid& id);
  std::uint64_t next_generation() { return generation_counter_.fetch_add(1) + 1; }
  void set_cluster(std::shared_ptr<session::SessionCluster> cluster);
  std::shared_ptr<session::SessionCluster> cluster() const;

  // Terminal children run inside a holder (survive a daemon restart) when set; start-up sets it
  // before it shares the manager.
  bool use_holders = false;

  // ---- Settings.
  const session::SessionSettings& settings() const { return settings_; }
  const db::DatabaseHandle& db() const { return settings_.db; }
  std::optional<std::string> default_pty_shell() const;
  void set_default_pty_shell(std::optional<std::string> shell);
  std::vector<config::NodeCommand> commands() const;
  void set_commands(std::vector<config::NodeCommand> commands);
  std::optional<std::string> openrouter_api_key() const;
  void set_openrouter_api_key(std::optional<std::string> key);
  const std::shared_ptr<const std::vector<config::AgentDetectionPattern>>& agent_title_patterns() const {
    return title_patterns_;
  }

  // ---- Channels.
  const Broadcast<json::Value>& events() const { return events_; }
  const Broadcast<session::SessionCompletion>& completions() const { return completion_tx_; }
  const Broadcast<session::ClaimChange>& claims() const { return claim_tx_; }
  const Broadcast<SessionInfo>& updates() const { return update_tx_; }
  const session::TerminalEventChannels& terminal_events() const { return *terminal_events_; }
  // The queue of process ends: any thread pushes (`try_push`, never refused for room; a sender
  // may outlive the manager, and a push after it is gone is refused). A task on the manager's
  // loop takes each end and handles it on the blocking pool, one at a time, in order.
  const std::shared_ptr<server::AsyncQueue<session::SessionEvent>>& event_queue() const;
  void post_session_event(session::SessionEvent event) const;
  // Removed sessions waiting to be told to the cluster (a task on the loop tells them).
  server::AsyncQueue<Uuid>& removal_queue() const;

  // ---- Runtime: the loop the manager's tasks and its agent programs' tasks run on, and the pool
  // their blocking steps go to (see agent_program/program_runtime.hpp). Start-up names the
  // daemon's before it shares the manager; a manager nobody named them for (a test's) gets, at
  // its first use, a loop of one thread and a pool of two of its own, ended with it. The
  // manager's own tasks start at that first use, on that loop. The daemon's runtime also takes
  // the repeated containment passes of the workloads its programs start (`contain_workload`).
  void set_runtime(boost::asio::any_io_executor loop, boost::asio::thread_pool& blocking) const;
  session::ProgramRuntime runtime() const;

  // ---- Side tables.
  session::SessionSideTables& side_tables() const { return *side_tables_; }
  // Cancels a pending automatic continue of the session (every user-input path calls it).
  void note_user_input(const Uuid& id, std::string_view bytes) const;

  // ---- Neighbours.
  const SessionCredentialIssuer& issuer() const { return *issuer_; }
  session::SessionNeighbours& neighbours() { return *neighbours_; }
  // Starts the session's idle detector when one is plugged in.
  void start_idle_detector(session::IdleDetectorStart start) const;

  void set_team_instructions(std::string team_id, TeamInstructions instructions);
  std::optional<TeamInstructions> team_instructions(const std::string& team_id) const;
  std::size_t team_instruction_count() const;

 private:
  struct OwnRuntime;
  // What the manager's tasks reach it through: cleared (under its mutex) by the destructor, so
  // a task that runs on finds no manager instead of a dead one.
  struct TaskGate {
    std::mutex mutex;
    SessionManager* owner = nullptr;
  };
  // Under the runtime mutex: the manager's two tasks, on the runtime's loop, once.
  void start_tasks_locked() const;
  static boost::asio::awaitable<void> run_event_loop(std::shared_ptr<TaskGate> gate,
                                                     std::shared_ptr<server::AsyncQueue<session::SessionEvent>> queue,
                                                     boost::asio::thread_pool* blocking);
  static boost::asio::awaitable<void> run_removal_forwarder(std::shared_ptr<TaskGate> gate,
                                                            std::shared_ptr<server::AsyncQueue<Uuid>> queue);
  // One process end and its consequences; one removal told to the cluster.
  void handle_session_event(const session::SessionEvent& event);
  void forward_removal(const Uuid& id);

  std::shared_ptr<SessionCredentialIssuer> issuer_;
  Broadcast<json::Value> events_;
  session::SessionSettings settings_;
  std::shared_ptr<const std::vector<config::AgentDetectionPattern>> title_patterns_;

  mutable std::shared_mutex sessions_mutex_;
  std::map<Uuid, SessionHandle> sessions_;
  mutable std::shared_mutex live_owned_mutex_;
  std::set<Uuid> live_owned_;
  std::atomic<std::uint64_t> generation_counter_;

  mutable std::shared_mutex settings_mutex_;
  std::optional<std::string> default_pty_shell_;
  std::vector<config::NodeCommand> commands_;
  std::optional<std::string> openrouter_api_key_;
  mutable std::shared_mutex cluster_mutex_;
  std::shared_ptr<session::SessionCluster> cluster_;

  // The channels, side tables and neighbours are made by the constructor (in session_manager.cpp,
  // which alone instantiates what they hold); the members keep their order of construction.
  Broadcast<session::SessionCompletion> completion_tx_;
  Broadcast<session::ClaimChange> claim_tx_;
  Broadcast<SessionInfo> update_tx_;
  std::unique_ptr<session::TerminalEventChannels> terminal_events_;
  std::shared_ptr<server::AsyncQueue<session::SessionEvent>> event_tx_;
  std::shared_ptr<server::AsyncQueue<Uuid>> removal_tx_;

  std::unique_ptr<session::SessionSideTables> side_tables_;
  std::unique_ptr<session::SessionNeighbours> neighbours_;

  mutable std::shared_mutex teams_mutex_;
  std::map<std::string, TeamInstructions> team_instructions_;

  mutable std::mutex runtime_mutex_;
  mutable session::ProgramRuntime runtime_;
  mutable std::unique_ptr<OwnRuntime> own_runtime_;
  mutable bool tasks_started_ = false;
  mutable std::shared_ptr<void> containment_;  // the registration of the named runtime
  std::shared_ptr<TaskGate> gate_;
};

}  // namespace wendro::daemon
