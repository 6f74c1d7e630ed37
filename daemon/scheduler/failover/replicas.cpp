// A task's replica built and carried to its standbys, and a standby's copy taken over.
#include "daemon/scheduler/failover/sync.hpp"

#include <algorithm>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/sessions.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

// The record comes from one of two places: the task table when this node owns the task, else a
// deletion marker for a task it owned. None comes back without a cluster id, without either
// record, or when there is neither a failover set nor a dropped node to tell.
asio::awaitable<std::optional<ReplicaToSend>> build_task_replica(const SchedulerHandle& s, const FailoverSyncScope& scope,
                                                                 const Uuid& task_id) {
  const auto own = s->cluster_node();
  if (!own) co_return std::nullopt;
  // Dropped nodes still get the record. Its set no longer names them, which decide_failover on
  // their side answers with DropCopy for a stored copy.
  auto dropped = s->take_dropped_failover_nodes(task_id);
  std::optional<Task> owned;
  {
    // The task is copied out so that the mutex is free before the co_await below.
    std::lock_guard lock(s->tasks_mutex);
    if (auto found = s->tasks.find(task_id); found != s->tasks.end()) owned = found->second;
  }
  TaskReplica replica;
  if (owned) {
    // The task rows keep no owner: a task in this node's table is this node's.
    if (!owned->node_id) owned->node_id = *own;
    replica.task = std::move(*owned);
    if (scope.kind == FailoverSyncScope::Kind::WithRun && scope.run) replica.runs.push_back(*scope.run);
    else if (scope.kind == FailoverSyncScope::Kind::WithAllRuns) replica.runs = co_await s->load_task_runs_or_empty(task_id);
  } else {
    auto copy = s->find_failover_copy(task_id);
    // A live copy belongs to its owner, so it is not sent from here; only a deletion whose last
    // owner was this node is.
    if (!copy || !copy->deleted || copy->task.node_id != own) co_return std::nullopt;
    replica = {.task = std::move(copy->task), .deleted = true};
  }
  if (replica.task.failover_nodes.empty() && dropped.empty()) co_return std::nullopt;
  std::vector<Uuid> targets = replica.task.failover_nodes;
  targets.insert(targets.end(), dropped.begin(), dropped.end());
  std::erase(targets, *own);
  // std::unique removes only neighbours, so the sort must come first. A node both in the set and
  // among the dropped ones then gets one delivery.
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  replica.task = s->with_resolved_run_as(std::move(replica.task));
  co_return ReplicaToSend{.replica = std::move(replica), .targets = std::move(targets)};
}

asio::awaitable<void> build_failover_sync(const SchedulerHandle& s, const std::shared_ptr<FailoverPeers>& peers,
                                          const FailoverSyncScope& scope, const Uuid& task_id) {
  auto built = co_await build_task_replica(s, scope, task_id);
  if (!built) co_return;
  const auto linked = linked_peer_ids(*peers);
  auto request = ClientMessage::make(client_message::SyncTaskReplica{std::move(built->replica)});
  const std::string text = to_json(request);
  for (const auto& target : built->targets) {
    if (!linked.contains(target)) continue;
    // Captured by value, since a delivery may outlive this coroutine and its `built`.
    spawn_logged(s->deps().loop, "task failover delivery",
                 [text, peers, s, target, task_id]() -> asio::awaitable<void> {
                   co_await apply_task_failover_answer(text, peers, s, target, task_id);
                 });
  }
}

asio::awaitable<Result<std::optional<Task>>> take_over_failover_task(const SchedulerHandle& s, const Uuid& task_id) {
  using Out = Result<std::optional<Task>>;
  const auto own = s->cluster_node();
  if (!own) co_return Out(std::nullopt);
  if (s->get_task(task_id)) co_return Out(std::nullopt);
  auto copy = s->find_failover_copy(task_id);
  if (!copy || copy->deleted) co_return Out(std::nullopt);
  Task task = copy->task;
  task.node_id = *own;
  // With the old owner at epoch 4 this record carries 5, so replica_supersedes lets it win and the
  // old owner steps down once it sees it.
  task.owner_epoch += 1;
  task.session_id.reset();
  task.resolved_run_as.reset();
  if (task.status == TaskStatus::Running) task.status = TaskStatus::Pending;
  if (const auto& store = s->store()) {
    // Plain pointers are enough: the frame that holds `task` and `copy` stays alive while the
    // store call is awaited.
    const Task* row = &task;
    const std::vector<TaskRun>* runs = &copy->runs;
    auto saved = co_await store->run([row, runs](db::Database& db) -> Result<void> {
      if (auto r = db::save_task(db, *row); !r) return r;
      for (const auto& run : *runs)
        if (auto r = db::save_task_run(db, run); !r) return r;
      return {};
    });
    // Nothing in memory has changed yet, so after a failed write the copy is still there for
    // another attempt.
    if (!saved) co_return Out(std::unexpected(std::move(saved.error())));
  }
  // The task goes in before its copy goes out; the drop can suspend, and in between the node must
  // not be without the task.
  s->insert_task(task);
  co_await s->drop_failover_copy(task_id);
  s->publish_task_change(task);
  s->wake();
  co_return Out(std::move(task));
}

}  // namespace wendro::daemon::scheduler
