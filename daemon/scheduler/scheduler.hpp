#pragma once
// The node's task scheduler: the table of tasks this node owns, the runs in flight, the start
// fences, the four channels task changes go out on, the agent task launcher slot and the wake
// signal of the loop. One per daemon, shared by the loop, the completion listener, the time-out
// watchers and the task requests. Each table has its own mutex, held for one short step and
// never across a wait.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/scheduler/store_queue.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/project/project.hpp"
#include "protocol/task/task_rules.hpp"
#include "protocol/task/task_run.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session {
struct SessionCompletion;
}  // namespace wendro::daemon::session

namespace wendro::daemon::scheduler {

inline constexpr std::size_t kChannelCapacity = 64;
inline constexpr auto kLongestSleep = std::chrono::seconds(30);
inline constexpr auto kDueSleep = std::chrono::seconds(1);
inline constexpr auto kFailoverGrace = std::chrono::seconds(90);
inline constexpr std::string_view kNoLauncher = "agent tasks are not available on this node yet";
inline constexpr std::string_view kShuttingDown = "scheduler is shutting down";
// How long an agent run waits for the launcher to be installed.
inline constexpr auto kLauncherWait = std::chrono::seconds(120);

// A run in flight, as its finisher hands it on.
struct InFlightRun {
  Timestamp started_at;
  Uuid run_id;
  Uuid task_id;
  std::uint32_t attempt = 0;
  // What a shell run had printed when the scheduler killed its session: the end of a killed
  // session may come when its output is gone.
  std::optional<std::string> output_at_kill;
};

// How a run ended, as the path that took its in-flight entry saw it.
struct RunOutcome {
  InFlightRun run;
  std::optional<std::string> output;
  std::optional<std::int32_t> exit_code;
  std::optional<Uuid> session_id;
  std::optional<Uuid> agent_id;
  TaskRunStatus status = TaskRunStatus::Completed;
};

// What a shell run's hidden terminal session is started with.
struct ShellRunSpec {
  Uuid session_id;
  std::optional<std::string> name;
  ShellCommand command;
  std::map<std::string, std::string> env;
  std::string working_dir;
  std::optional<std::string> run_as_user;
};

// The sessions of shell runs, as the scheduler uses them; the daemon's session manager behind
// it (daemon/scheduler/runs/session_shells.hpp), a fake in tests.
class ShellSessions {
 public:
  virtual ~ShellSessions() = default;
  // The channel of session ends: a process exit, or 137 for a kill of a session still held.
  virtual Broadcast<session::SessionCompletion>::Receiver subscribe_ends() = 0;
  virtual boost::asio::awaitable<Result<void>> start(const ShellRunSpec& spec) = 0;
  // Ends the session and drops it; never fails.
  virtual boost::asio::awaitable<void> kill(const Uuid& session_id) = 0;
  // The newest `budget` bytes of its output; none when the session is no longer held.
  virtual std::optional<std::string> output_text(const Uuid& session_id, std::size_t budget) = 0;
  // Whether the session is still held (live or waiting for clean-up).
  virtual bool holds(const Uuid& session_id) = 0;
};

// What an agent run asks the launcher for.
struct AgentTaskRequest {
  Task task;
  AgentTaskSpec spec;
  std::string working_dir;
  std::optional<std::string> run_as_user;
  Uuid run_id;
  std::optional<Uuid> continue_agent_id;
};

// The agent side of agent tasks, installed once at start-up.
class AgentTaskLauncher {
 public:
  virtual ~AgentTaskLauncher() = default;
  // The agent that takes the run's turn: a new one, or the one named to continue.
  virtual boost::asio::awaitable<Result<Uuid>> start_turn(const AgentTaskRequest& request) = 0;
  // Hands the task's prompt to the agent as a message with no sender.
  virtual boost::asio::awaitable<Result<void>> deliver_message(const Uuid& agent_id, const std::string& prompt) = 0;
  // Stops the agent's current turn; failures are the launcher's to log.
  virtual boost::asio::awaitable<void> stop_turn(const Uuid& agent_id) = 0;
  // Whether this node can run the spec at all.
  virtual Result<void> check_spec(const AgentTaskSpec& spec) = 0;
};

struct SchedulerDeps {
  std::shared_ptr<ShellSessions> sessions;
  db::DatabaseHandle db;                         // none: nothing is stored
  boost::asio::thread_pool* blocking = nullptr;  // every store call runs here
  boost::asio::any_io_executor loop;             // where the scheduler's own tasks run
  // A project by id (its folder and run-as accounts); none when unknown.
  std::function<std::optional<Project>(const Uuid&)> find_project;
  std::optional<std::string> default_run_as;  // the node's default session user
  std::optional<Uuid> cluster_node;           // none on a standalone node (set later by the cluster's start)
  // The ids of the cluster's nodes; none while no cluster node runs.
  std::function<std::optional<std::set<Uuid>>()> cluster_members;
  // Whether a member may see this node's tasks: false when a Notes vault this node keeps leaves
  // it out. None: every member may.
  std::function<bool(const Uuid&)> may_see_node_tasks;
  Clock* clock = &Clock::real();
};

// One fence per task: a run start under way (with its token) or a durable move.
struct StartingFence {
  Uuid token;
};
struct MigrationFence {
  Uuid operation_id;
};
using TaskFence = std::variant<StartingFence, MigrationFence>;

// A standby copy of another node's task (or, on the owner, the marker of a deleted task that
// still has to reach its standbys): kept in memory and as a row, so it survives a restart.
struct StoredTaskCopy {
  Task task;
  std::vector<TaskRun> runs;
  Timestamp updated_at;
  bool deleted = false;
};

// The cluster as the scheduler uses it: the peers linked now, and a request carried to one of
// them (its reply text back). The cluster node behind it at run time, a fake in tests.
using ClusterPeers = server::PeerForwarder;
// The peers linked now, as a set.
std::set<Uuid> linked_peer_ids(const ClusterPeers& peers);

class Scheduler;
using SchedulerHandle = std::shared_ptr<Scheduler>;

// Held by a run start from the fence check to its end; drops the fence only while it is still
// this start's.
class StartGuard {
 public:
  StartGuard(std::shared_ptr<Scheduler> scheduler, Uuid task_id, Uuid token)
      : scheduler_(std::move(scheduler)), task_id_(task_id), token_(token) {}
  StartGuard(StartGuard&& o) noexcept : scheduler_(std::move(o.scheduler_)), task_id_(o.task_id_), token_(o.token_) {}
  StartGuard& operator=(StartGuard&&) = delete;
  ~StartGuard();

 private:
  std::shared_ptr<Scheduler> scheduler_;
  Uuid task_id_, token_;
};

class Scheduler : public std::enable_shared_from_this<Scheduler> {
 public:
  // Cancellable waits: a wake is one stored permit; the launcher's arrival closes its channel,
  // which ends every wait for it. Defined in daemon/scheduler/signal.hpp, for the files that send or
  // wait on one.
  struct Signal;

  // Subscribes to the session ends and spawns the completion listener.
  static SchedulerHandle create(SchedulerDeps deps);
  ~Scheduler();

  // On a blocking thread, before `start`: runs left running by an earlier process become
  // interrupted, then the stored tasks are loaded. Without a store nothing happens.
  Result<void> restore_tasks_from_db();
  // Ends the sessions of the runs `restore_tasks_from_db` found cut short: their holders outlived the
  // earlier process, and a run that is recorded interrupted must not go on.
  boost::asio::awaitable<void> end_interrupted_sessions();
  // Spawns the loop and its supervisor.
  void start();
  // Ends the loop, the completion listener and the launcher waits (the daemon's stop).
  void stop();
  // One stored permit: a sleeping loop wakes now, a busy one skips its next sleep.
  void wake();
  bool started() const { return started_.load(); }
  bool stopped() const { return stopped_.load(); }

  void install_agent_task_launcher(std::shared_ptr<AgentTaskLauncher> launcher);
  Result<std::shared_ptr<AgentTaskLauncher>> agent_task_launcher() const;
  // Waits up to `limit` for the launcher; none when it is still missing then.
  boost::asio::awaitable<std::shared_ptr<AgentTaskLauncher>> wait_for_launcher(Clock::Duration limit);

  // ---- The task table, as copies; every copy that leaves carries its resolved account.
  std::optional<Task> get_task(const Uuid& id) const;
  std::vector<Task> list_tasks() const;
  Task with_resolved_run_as(Task task) const;
  ResolvedRunAs resolve_task_run_as(const std::optional<std::string>& run_as_user,
                                    const std::optional<Uuid>& project_id) const;
  std::optional<Project> find_task_project(const Uuid& id) const;
  void publish_task_change(const Task& task);
  // The same three operations under the names the task requests use.
  std::optional<Task> scheduler_request_step(const Uuid& id) const { return get_task(id); }
  Task refresh_resolved_run_as(Task task) const { return with_resolved_run_as(std::move(task)); }
  void publish_task(const Task& task) { publish_task_change(task); }
  // Runs `change` on the task under the table's lock; the changed copy, none when it is gone.
  std::optional<Task> update_task(const Uuid& id, const std::function<void(Task&)>& change);
  void insert_task(const Task& task);
  std::optional<Task> remove_task(const Uuid& id);
  // Out of the table, then its row deleted (the error of that delete).
  boost::asio::awaitable<Result<void>> remove_owned_task(const Uuid& id);

  // ---- This node's cluster id: none until the cluster node runs.
  std::optional<Uuid> cluster_node() const;
  void set_cluster_node(const Uuid& id);
  // The peers task moves, listings and fail-over reach; none while no cluster node runs.
  std::shared_ptr<ClusterPeers> cluster_peers() const;
  void set_cluster_peers(std::shared_ptr<ClusterPeers> peers);

  // ---- Stored failover copies (daemon/scheduler/failover/copies.cpp). The row is written before the memory
  // entry changes and deleted after it; a failed row write or delete is logged, the memory
  // table follows the call all the same.
  boost::asio::awaitable<void> store_failover_copy(const StoredTaskCopy& copy);
  boost::asio::awaitable<void> drop_failover_copy(const Uuid& task_id);
  std::optional<StoredTaskCopy> find_failover_copy(const Uuid& task_id) const;
  std::vector<StoredTaskCopy> all_failover_copies() const;
  // Nodes taken out of a task's failover set that its next sync must still reach.
  void note_dropped_failover_nodes(const Uuid& task_id, const std::vector<Uuid>& nodes);
  std::vector<Uuid> take_dropped_failover_nodes(const Uuid& task_id);

  // ---- Storage, in order through the store queue: run and state writes are queued and not
  // waited for; failures are logged, never returned.
  boost::asio::awaitable<void> persist_task_run(const TaskRun& run);
  boost::asio::awaitable<void> persist_task_state(const Task& task);
  boost::asio::awaitable<std::vector<TaskRun>> load_task_runs_or_empty(const Uuid& task_id);
  // A stored durable notification, not waited for.
  void record_durable_notification(std::string kind, std::string title, std::string body);

  const SchedulerDeps& deps() const { return deps_; }
  // The ordered writer of this scheduler's rows; none without a store.
  const std::shared_ptr<StoreQueue>& store() const { return store_; }
  Clock& clock() const { return *deps_.clock; }
  Timestamp now() const;

  // ---- Channels (a send with nobody subscribed is dropped).
  Broadcast<Task> task_events{"task_events", kChannelCapacity};
  Broadcast<TaskRun> run_events{"run_events", kChannelCapacity};
  Broadcast<Uuid> task_removals{"task_removals", kChannelCapacity};
  Broadcast<std::pair<Task, TaskRun>> run_finished{"run_finished", kChannelCapacity};
  Broadcast<Task>::Receiver subscribe_task_events() const { return task_events.subscribe(); }
  Broadcast<TaskRun>::Receiver subscribe_run_events() const { return run_events.subscribe(); }
  Broadcast<Uuid>::Receiver subscribe_task_removals() const { return task_removals.subscribe(); }
  Broadcast<std::pair<Task, TaskRun>>::Receiver subscribe_run_finished() const { return run_finished.subscribe(); }

  // ---- Tables. Each mutex guards its own member only.
  mutable std::mutex tasks_mutex;
  std::map<Uuid, Task> tasks;
  std::mutex fences_mutex;
  std::map<Uuid, TaskFence> start_fences;
  // The tasks with an unfinished move in the journal, read once at start-up (under
  // fences_mutex): a run start consults it instead of reading the journal each time, since only
  // this scheduler writes the journal.
  std::map<Uuid, Uuid> active_moves;
  std::mutex runs_mutex;  // shell_runs, run_sessions, agent_runs
  std::map<Uuid, InFlightRun> shell_runs;  // by session id
  std::set<Uuid> run_sessions;             // sessions stopped for their time-out
  std::set<Uuid> starting_sessions;        // shell runs whose session is still being created
  std::map<Uuid, InFlightRun> agent_runs;  // by agent id
  std::mutex attempts_mutex;
  std::map<Uuid, std::uint32_t> attempts;
  std::mutex cron_warned_mutex;
  std::set<Uuid> cron_warned;
  mutable std::mutex copies_mutex;
  std::map<Uuid, StoredTaskCopy> failover_copies;
  std::mutex dropped_mutex;
  std::map<Uuid, std::vector<Uuid>> dropped_failover_nodes;

  Clock::SteadyTime created_at;
  // Stopped with the scheduler: the agent task watcher waits on it.
  server::WaitStop watcher_stop;
  // The failover sync loop's wake-up (one permit), closed with the scheduler.
  std::shared_ptr<Signal> failover_wake;

 private:
  explicit Scheduler(SchedulerDeps deps);
  SchedulerDeps deps_;
  std::shared_ptr<StoreQueue> store_;
  mutable std::mutex launcher_mutex_;
  std::shared_ptr<AgentTaskLauncher> launcher_;
  std::shared_ptr<Signal> wake_;
  std::shared_ptr<Signal> launcher_installed_;
  server::WaitStop listener_stop_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
  std::vector<Uuid> interrupted_sessions_;  // filled by `restore_tasks_from_db`
  mutable std::mutex cluster_node_mutex_;
  std::optional<Uuid> cluster_node_;
  std::shared_ptr<ClusterPeers> cluster_peers_;
  Result<void> restore_failover_copies();

  friend boost::asio::awaitable<void> scheduler_loop(const SchedulerHandle& scheduler);
  friend boost::asio::awaitable<void> run_completion_listener(const SchedulerHandle& scheduler,
                                                              Broadcast<session::SessionCompletion>::Receiver& ends);
  friend boost::asio::awaitable<bool> sleep_until_wake(Scheduler& scheduler, Clock::Duration limit);
};

// ---- The loop (daemon/scheduler/loop.cpp).
boost::asio::awaitable<void> scheduler_loop(const SchedulerHandle& scheduler);
// One tick; the sleep that follows it.
boost::asio::awaitable<Clock::Duration> scheduler_tick(const SchedulerHandle& scheduler);
// True when woken, false when the time ran out.
boost::asio::awaitable<bool> sleep_until_wake(Scheduler& scheduler, Clock::Duration limit);

// ---- Run starts (daemon/scheduler/runs/start.cpp). Skips are successes. The loop starts agent runs in tasks of
// their own (`agent_in_own_task`): creating an agent, or waiting for the launcher, never holds
// up the other tasks due in the same tick.
//
// A shell run's session starts only once its record is in the store, so a crash while it runs
// leaves a run that the restart marks interrupted. The loop gathers the tick's shell runs in a
// batch and waits for the store once for all of them (`launch_shell_runs`).
struct PreparedShellRun {
  std::shared_ptr<StartGuard> guard;
  ShellRunSpec spec;
  InFlightRun run;
  std::optional<std::uint64_t> timeout_seconds;
};
using ShellRunBatch = std::vector<PreparedShellRun>;
boost::asio::awaitable<Result<void>> start_task_run(const SchedulerHandle& scheduler, const Uuid& task_id,
                                                    bool agent_in_own_task = false, ShellRunBatch* batch = nullptr);
// Waits until the batch's records are stored, then starts each session; a failed start is
// recorded and logged "failed to run task".
boost::asio::awaitable<void> launch_shell_runs(const SchedulerHandle& scheduler, ShellRunBatch& batch);
// A start in a task of its own, so it completes when the caller stops waiting.
boost::asio::awaitable<Result<void>> run_task_now(const SchedulerHandle& scheduler, const Uuid& task_id);
// None: the task may not start now (a start or a move holds it).
Result<std::optional<StartGuard>> begin_task_start(const SchedulerHandle& scheduler, const Uuid& task_id);
void clear_move_fence(Scheduler& scheduler, const Uuid& task_id, const Uuid& operation_id);
boost::asio::awaitable<void> mark_task_running(const SchedulerHandle& scheduler, const Uuid& task_id, Timestamp started_at,
                                              const std::optional<Uuid>& session_id);
boost::asio::awaitable<void> fail_run_start(const SchedulerHandle& scheduler, const Error& error, const InFlightRun& run,
                                            const std::optional<Uuid>& session_id, const std::optional<Uuid>& agent_id);
// One run of the task, whatever its executor, started the way a request starts it.
inline boost::asio::awaitable<Result<void>> run_agent_task_turn(const SchedulerHandle& scheduler, const Uuid& task_id) {
  return start_task_run(scheduler, task_id);
}
inline constexpr auto& fail_task_run_start = fail_run_start;
// The folder a run starts in: the task's, else its project's.
std::string run_working_dir(const Scheduler& scheduler, const Task& task);

// ---- Run ends (daemon/scheduler/runs/completion.cpp).
boost::asio::awaitable<void> finish_task_run(const SchedulerHandle& scheduler, const RunOutcome& outcome);
boost::asio::awaitable<void> finish_agent_task_run(const SchedulerHandle& scheduler, const Uuid& agent_id,
                                                   const std::optional<std::string>& output, bool failed);
boost::asio::awaitable<void> run_completion_listener(const SchedulerHandle& scheduler,
                                                     Broadcast<session::SessionCompletion>::Receiver& ends);
// The one routine that finishes a run that got under way, under the name its callers use.
inline constexpr auto& complete_task_run = finish_task_run;
// Finishes every shell run whose session is no longer held (after a lag of the listener, and
// on each tick): their ends were lost.
boost::asio::awaitable<void> finish_lost_shell_runs(const SchedulerHandle& scheduler);
// Kills a shell run's session (a cancel, a time-out), keeping what it printed for its record.
boost::asio::awaitable<void> kill_shell_run(const SchedulerHandle& scheduler, const Uuid& session_id);
inline constexpr std::string_view kLostRunOutput = "the run's session ended while the scheduler was not listening";
// The body of a task notification: "backup failed (exit 2)".
std::string notification_body(const std::optional<std::string>& name, bool failed, std::optional<std::int32_t> exit_code);

// ---- Time-outs (daemon/scheduler/runs/timeouts.cpp).
boost::asio::awaitable<void> shell_run_timeout(const SchedulerHandle& scheduler, std::uint64_t timeout_secs,
                                               const Uuid& session_id, const Uuid& task_id);
boost::asio::awaitable<void> agent_run_timeout(const SchedulerHandle& scheduler, const std::shared_ptr<AgentTaskLauncher>& launcher,
                                               std::uint64_t timeout_secs, const Uuid& agent_id, const Uuid& run_id);
std::string agent_timeout_output(std::uint64_t timeout_secs);
// The two watchers under the names the run start uses.
inline constexpr auto& watch_session_run_timeout = shell_run_timeout;
inline constexpr auto& watch_agent_run_timeout = agent_run_timeout;

}  // namespace wendro::daemon::scheduler
