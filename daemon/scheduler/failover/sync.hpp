#pragma once
// Task fail-over across the cluster. The owner of a task with a failover set keeps a standby
// copy of it on each node of the set current (on every change of the task or its runs, and
// every 30 s); a standby whose copy's owner has been unreachable for 120 s, and that is the
// first reachable node of the set, takes the task over with its ownership epoch raised by one.
// Incoming records, and the counters peers send back, go through one step, `apply_task_replica`,
// which decides with the rules of daemon/scheduler/failover/rules.hpp and changes this node accordingly.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/scheduler/failover/rules.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::client_message {
struct SyncTaskReplica;
}  // namespace wendro::client_message

namespace wendro::daemon::scheduler {

inline constexpr auto kFailoverSyncPeriod = std::chrono::seconds(30);
inline constexpr auto kFailoverTakeoverPeriod = std::chrono::seconds(10);
inline constexpr auto kFailoverFullSyncEvery = std::chrono::seconds(600);
inline constexpr auto kFailoverAnswerTimeout = std::chrono::seconds(20);
inline constexpr auto kTombstoneKeep = std::chrono::seconds(2'592'000);  // 30 days

using FailoverPeers = ClusterPeers;

// ---- Incoming records (daemon/scheduler/failover/apply.cpp).
// Decides on the record against what this node holds and carries the decision out; the record
// to send back to its sender, if any.
boost::asio::awaitable<Result<std::optional<TaskReplica>>> apply_task_replica(const SchedulerHandle& scheduler,
                                                                              const TaskReplica& incoming);
// A peer's `sync_task_replica`: `task_replica_synced` with the counter, or one error.
boost::asio::awaitable<ServerMessage> handle_sync_task_replica(const SchedulerHandle& scheduler,
                                                               const client_message::SyncTaskReplica& request);
// One delivery of a sync to one peer, and the counters of its answer applied here.
boost::asio::awaitable<void> apply_task_failover_answer(std::string request_json, std::shared_ptr<FailoverPeers> peers,
                                                        SchedulerHandle scheduler, Uuid peer, Uuid task_id);

// ---- The sync loop (daemon/scheduler/failover/sync.cpp).
// What a sync carries besides the task record.
struct FailoverSyncScope {
  enum class Kind { TaskOnly, WithRun, WithAllRuns };
  Kind kind = Kind::TaskOnly;
  std::optional<TaskRun> run;  // WithRun
};

struct ReplicaToSend {
  TaskReplica replica;
  std::vector<Uuid> targets;  // sorted, without this node
};
boost::asio::awaitable<std::optional<ReplicaToSend>> build_task_replica(const SchedulerHandle& scheduler,
                                                                        const FailoverSyncScope& scope, const Uuid& task_id);
// Builds the task's sync and starts one delivery per linked target.
boost::asio::awaitable<void> build_failover_sync(const SchedulerHandle& scheduler, const std::shared_ptr<FailoverPeers>& peers,
                                                 const FailoverSyncScope& scope, const Uuid& task_id);
// The copy becomes a task of this node: owner this node, epoch + 1, not running. None when
// this node has no cluster id, already owns the task, or holds no live copy of it.
boost::asio::awaitable<Result<std::optional<Task>>> take_over_failover_task(const SchedulerHandle& scheduler,
                                                                           const Uuid& task_id);

// The loop's state and its two passes, callable one by one (tests drive them on a test clock).
class FailoverSync {
 public:
  FailoverSync(SchedulerHandle scheduler, std::shared_ptr<FailoverPeers> peers, std::function<bool()> takeover_enabled);
  boost::asio::awaitable<void> sync_pass();
  boost::asio::awaitable<void> takeover_pass();
  boost::asio::awaitable<void> on_task(const Task& task);
  boost::asio::awaitable<void> on_run(const TaskRun& run);
  boost::asio::awaitable<void> on_removal(const Uuid& task_id);

  const SchedulerHandle& scheduler() const { return scheduler_; }

 private:
  SchedulerHandle scheduler_;
  std::shared_ptr<FailoverPeers> peers_;
  std::function<bool()> takeover_enabled_;
  OfflineSince offline_since_;
  std::set<Uuid> previous_peers_;
  Clock::SteadyTime last_full_sync_;
};

// Runs until the scheduler stops.
boost::asio::awaitable<void> task_failover_sync(std::shared_ptr<FailoverSync> sync);
// Spawns the loop on the scheduler's executor and returns at once.
void start_task_failover_sync(const SchedulerHandle& scheduler, std::shared_ptr<FailoverPeers> peers,
                              std::function<bool()> takeover_enabled);

}  // namespace wendro::daemon::scheduler
