// The failover sync's passes: the periodic sync of every task with standbys, the take-over of
// copies whose owner stays unreachable, and the sync of one changed task or run.
#include "daemon/scheduler/failover/sync.hpp"

#include <algorithm>

#include "daemon/scheduler/log.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

// The full-sync timer starts at construction, and no peer is known yet. The first pass that finds
// a linked peer is therefore a full one, whatever the timer says.
FailoverSync::FailoverSync(SchedulerHandle scheduler, std::shared_ptr<FailoverPeers> peers, std::function<bool()> takeover_enabled)
    : scheduler_(std::move(scheduler)),
      peers_(std::move(peers)),
      takeover_enabled_(std::move(takeover_enabled)),
      last_full_sync_(scheduler_->clock().now_steady()) {}

asio::awaitable<void> FailoverSync::sync_pass() {
  const auto linked = linked_peer_ids(*peers_);
  const auto now = scheduler_->clock().now_steady();
  // A peer that was not linked in the previous pass has to be brought up to date, so it causes a
  // full sync. Going from A to A and B is full, going back to A is not, and B's return is full
  // again.
  bool full = std::any_of(linked.begin(), linked.end(), [&](const Uuid& p) { return !previous_peers_.contains(p); }) ||
              now - last_full_sync_ >= kFailoverFullSyncEvery;
  previous_peers_ = linked;
  if (full) last_full_sync_ = now;

  // Deletion markers are kept 30 days (one exactly 30 days old stays).
  const auto utc_now = scheduler_->now();
  std::vector<Uuid> purge, ids;
  const auto own = scheduler_->cluster_node();
  for (const auto& copy : scheduler_->all_failover_copies()) {
    if (!copy.deleted) continue;
    if (utc_now.unix_ms() - copy.updated_at.unix_ms() > std::chrono::milliseconds(kTombstoneKeep).count())
      purge.push_back(copy.task.id);
  }
  // Dropped before the second look at the copies below, so an expired marker is not sent once
  // more.
  for (const auto& id : purge) co_await scheduler_->drop_failover_copy(id);

  {
    // The ids alone are collected under the lock; the syncs wait, so they run after it is
    // released.
    std::lock_guard lock(scheduler_->tasks_mutex);
    for (const auto& [id, task] : scheduler_->tasks)
      if (!task.failover_nodes.empty()) ids.push_back(id);
  }
  // Deletions of tasks this node owned are sent too. The test of own matters because two empty
  // optionals compare equal: without it, a node outside a cluster would match markers that name no
  // owner.
  for (const auto& copy : scheduler_->all_failover_copies())
    if (copy.deleted && own && copy.task.node_id == own) ids.push_back(copy.task.id);
  const FailoverSyncScope scope{.kind = full ? FailoverSyncScope::Kind::WithAllRuns : FailoverSyncScope::Kind::TaskOnly};
  for (const auto& id : ids) co_await build_failover_sync(scheduler_, peers_, scope, id);
}

asio::awaitable<void> FailoverSync::takeover_pass() {
  if (!takeover_enabled_ || !takeover_enabled_()) {
    // Forgets the measured offline times, so an owner must be away for the full period again once
    // take-over is enabled.
    offline_since_.clear();
    co_return;
  }
  const auto linked = linked_peer_ids(*peers_);
  const auto now = scheduler_->clock().now_steady();
  const auto own = scheduler_->cluster_node();
  if (!own) co_return;
  std::vector<Task> candidates;
  for (auto& copy : scheduler_->all_failover_copies())
    if (!copy.deleted) candidates.push_back(std::move(copy.task));
  for (const auto& task : candidates) {
    if (!task.node_id) continue;
    const Uuid owner = *task.node_id;
    // Called before the successor test, so the owner's offline time is tracked even when another
    // node is due to take over.
    const auto offline = owner_offline_for(offline_since_, owner, linked.contains(owner), now);
    // Fractions of a second are cut off: 59.9 seconds count as 59.
    const auto offline_secs = std::chrono::duration_cast<std::chrono::seconds>(offline);
    if (offline_secs < kOwnerOfflineTakeover) continue;
    // Goes on when failover_successor names this node for the task, given the peers linked now.
    if (failover_successor(task, *own, linked) != own) continue;
    auto taken = co_await take_over_failover_task(scheduler_, task.id);
    // Three outcomes: an error is logged and the loop goes on, an empty result means nothing was
    // taken over and is passed in silence, and a task means success.
    if (!taken) {
      failover_log().warn("failover takeover failed",
                          {kv("task_id", task.id.to_string()), kv("error", taken.error().message())});
    } else if (*taken) {
      failover_log().warn("took over a failover task from an unreachable owner",
                          {kv("task_id", task.id.to_string()), kv("previous_owner", owner.to_string()),
                           kv("epoch", (*taken)->owner_epoch), kv("offline_secs", offline_secs.count())});
    }
  }
}

// Just the id is passed on, so the sync does not use the task value given here.
asio::awaitable<void> FailoverSync::on_task(const Task& task) {
  const FailoverSyncScope scope{};
  co_await build_failover_sync(scheduler_, peers_, scope, task.id);
}

asio::awaitable<void> FailoverSync::on_run(const TaskRun& run) {
  // Carries the changed run in the scope, so the sync can be built around this one run.
  const FailoverSyncScope scope{.kind = FailoverSyncScope::Kind::WithRun, .run = run};
  co_await build_failover_sync(scheduler_, peers_, scope, run.task_id);
}

// Takes the same path as a changed task, since the id is all that is needed to start the sync.
asio::awaitable<void> FailoverSync::on_removal(const Uuid& task_id) {
  const FailoverSyncScope scope{};
  co_await build_failover_sync(scheduler_, peers_, scope, task_id);
}

}  // namespace wendro::daemon::scheduler
