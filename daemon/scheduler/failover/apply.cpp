// An incoming failover record (a peer's sync, or the counter a peer sent back) applied here.
#include <algorithm>

#include "daemon/db/teams/tasks.hpp"
#include "daemon/scheduler/failover/sync.hpp"
#include "daemon/scheduler/log.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/tasks.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

// Text for the debug line in apply_task_replica. The return after the switch is reached when the
// value matches none of the listed kinds.
std::string decision_name(const FailoverDecision& d) {
  using K = FailoverDecision::Kind;
  switch (d.kind) {
    case K::KeepOwned: return d.answer ? "KeepOwned { answer: true }" : "KeepOwned { answer: false }";
    case K::Ignore: return "Ignore";
    case K::DeleteOwned: return "DeleteOwned";
    case K::StepDown: return "StepDown";
    case K::AnswerStored: return "AnswerStored";
    case K::StoreTombstone: return "StoreTombstone";
    case K::DropCopy: return "DropCopy";
    case K::StoreCopy: return "StoreCopy";
  }
  return "Ignore";
}

// The incoming runs this node's store lacks (or holds in another state), merged with the
// stored ones, saved one by one.
asio::awaitable<Result<void>> keep_owned_runs(const SchedulerHandle& s, const TaskReplica& incoming) {
  const auto& store = s->store();
  // A scheduler without a store has nowhere to keep runs, which counts as success here.
  if (!store) co_return Result<void>{};
  const Uuid task_id = incoming.task.id;
  auto stored = co_await store->run([task_id](db::Database& db) { return db::load_task_runs(db, task_id); });
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  auto merged = merge_task_runs(*stored, incoming.runs);
  std::vector<TaskRun> missing;
  for (auto& run : merged) {
    if (run.task_id != task_id) continue;
    // A run counts as held when id, status and finish time all agree. One stored without a finish
    // time that the merge returns as finished is therefore written again, while a difference in
    // other fields alone causes no write.
    bool held = std::any_of(stored->begin(), stored->end(), [&](const TaskRun& r) {
      return r.id == run.id && r.status == run.status && r.finished_at == run.finished_at;
    });
    if (!held) missing.push_back(std::move(run));
  }
  if (missing.empty()) co_return Result<void>{};
  // The lambda gets a pointer instead of a copy of the runs. That holds because missing lives in
  // this coroutine's frame until the awaited call is done.
  const auto* rows = &missing;
  // The first save that fails ends the loop, and its error becomes the result.
  co_return co_await store->run([rows](db::Database& db) -> Result<void> {
    for (const auto& run : *rows)
      if (auto saved = db::save_task_run(db, run); !saved) return saved;
    return {};
  });
}

}  // namespace

// Gathers what this node holds for the task, lets decide_failover choose, then carries out the
// choice. A replica in the result is the answer meant for the sender, an empty optional means
// there is nothing to answer, and an error means the sync was refused or a step failed.
asio::awaitable<Result<std::optional<TaskReplica>>> apply_task_replica(const SchedulerHandle& s, const TaskReplica& incoming) {
  using K = FailoverDecision::Kind;
  using Out = Result<std::optional<TaskReplica>>;
  const auto own = s->cluster_node();
  if (!own) co_return Out(fail("task failover needs a cluster: this node is not in one"));
  const Uuid task_id = incoming.task.id;
  // Checked before anything is changed, so one foreign run rejects the whole sync.
  for (const auto& run : incoming.runs)
    if (run.task_id != task_id) co_return Out(fail("a failover sync carried runs of another task"));

  std::optional<Task> owned;
  {
    // The task is copied out and the lock released at the end of this block, because the mutex
    // must not be held across the waits further down.
    std::lock_guard lock(s->tasks_mutex);
    if (auto found = s->tasks.find(task_id); found != s->tasks.end()) owned = found->second;
  }
  // A task in this node's table is this node's, whether or not its row recorded the owner.
  if (owned && !owned->node_id) owned->node_id = *own;
  auto copy = s->find_failover_copy(task_id);
  LocalTaskRecord local;
  // An owned task takes precedence: if the node also has a stored copy of the same task, the
  // decision is made on the owned one. With neither, the record keeps its default state.
  if (owned) local = {.kind = LocalTaskRecord::Kind::Owned, .task = owned};
  else if (copy) local = {.kind = LocalTaskRecord::Kind::StoredCopy, .task = copy->task, .copy_deleted = copy->deleted};
  const auto decision = decide_failover(local, incoming, *own);
  scheduler_log().debug("task failover sync", {kv("task_id", task_id.to_string()), kv("decision", decision_name(decision))});

  switch (decision.kind) {
    case K::Ignore: co_return Out(std::nullopt);
    case K::KeepOwned: {
      // The incoming runs are saved first so that the load for the answer below can include them.
      // A failed save ends the sync with its error and sends no answer.
      auto kept = co_await keep_owned_runs(s, incoming);
      if (!kept) co_return Out(std::unexpected(std::move(kept.error())));
      if (!decision.answer) co_return Out(std::nullopt);
      if (!owned) co_return Out(fail("failover sync decided on an owned task this node does not hold"));
      auto runs = co_await s->load_task_runs_or_empty(task_id);
      co_return Out(TaskReplica{.task = s->with_resolved_run_as(*owned), .runs = std::move(runs), .deleted = false});
    }
    case K::StepDown: {
      // Loaded before the task is removed, since both the standby copy and the answer need these
      // runs.
      auto runs = co_await s->load_task_runs_or_empty(task_id);
      auto removed = co_await s->remove_owned_task(task_id);
      // If the removal fails, no standby is stored and the sender gets the error.
      if (!removed) co_return Out(std::unexpected(std::move(removed.error())));
      scheduler_log().info("failover task is owned by another node now, keeping a standby copy",
                           {kv("task_id", task_id.to_string()),
                            kv("new_owner", incoming.task.node_id ? incoming.task.node_id->to_string() : std::string()),
                            kv("epoch", incoming.task.owner_epoch)});
      // The standby takes the sender's version of the task and the runs of both sides. Its time is
      // this node's clock, not a time from the sender.
      StoredTaskCopy standby{.task = incoming.task, .runs = merge_task_runs(runs, incoming.runs), .updated_at = s->now()};
      co_await s->store_failover_copy(standby);
      // The answer carries this node's own runs, so the new owner can pick up those it lacks. They
      // are moved out here, after the merge above has read them.
      co_return Out(TaskReplica{.task = incoming.task, .runs = std::move(runs), .deleted = false});
    }
    case K::DeleteOwned: {
      scheduler_log().info("failover task was deleted on its new owner", {kv("task_id", task_id.to_string())});
      auto removed = co_await s->remove_owned_task(task_id);
      if (!removed) co_return Out(std::unexpected(std::move(removed.error())));
      // Sent after the removal has succeeded, so a failed one is not announced.
      s->task_removals.send(task_id);
      // The marker replaces any copy under this id and carries no runs.
      StoredTaskCopy marker{.task = incoming.task, .updated_at = s->now(), .deleted = true};
      co_await s->store_failover_copy(marker);
      co_return Out(std::nullopt);
    }
    case K::StoreCopy: {
      std::vector<TaskRun> existing;
      // The runs of a deletion marker are not carried over: a task stored again after a deletion
      // starts from the incoming runs alone.
      if (copy && !copy->deleted) existing = copy->runs;
      StoredTaskCopy standby{.task = incoming.task, .runs = merge_task_runs(existing, incoming.runs), .updated_at = s->now()};
      co_await s->store_failover_copy(standby);
      co_return Out(std::nullopt);
    }
    case K::StoreTombstone: {
      // The same marker as for DeleteOwned, but with no owned task to remove and no removal to
      // announce.
      StoredTaskCopy marker{.task = incoming.task, .updated_at = s->now(), .deleted = true};
      co_await s->store_failover_copy(marker);
      co_return Out(std::nullopt);
    }
    case K::DropCopy: co_await s->drop_failover_copy(task_id); co_return Out(std::nullopt);
    case K::AnswerStored:
      if (!copy) co_return Out(fail("failover sync decided on a stored copy this node does not hold"));
      // This answer gives the stored task and its deletion flag and leaves the runs empty.
      co_return Out(TaskReplica{.task = copy->task, .deleted = copy->deleted});
  }
  co_return Out(std::nullopt);
}

// A failed sync becomes an error reply instead of an exception or silence. On success the reply
// names the task and carries the counter replica, or an empty one when there is nothing to answer.
asio::awaitable<ServerMessage> handle_sync_task_replica(const SchedulerHandle& s, const client_message::SyncTaskReplica& request) {
  auto applied = co_await apply_task_replica(s, request.replica);
  if (!applied) co_return server::error_reply("task failover sync failed: " + applied.error().to_string());
  co_return ServerMessage::make(server_message::TaskReplicaSynced{request.replica.task.id, std::move(*applied)});
}

// Sends one sync to a peer and applies what comes back. The arguments are taken by value, so the
// coroutine's frame keeps them alive while it waits for the peer.
asio::awaitable<void> apply_task_failover_answer(std::string request_json, std::shared_ptr<FailoverPeers> peers,
                                                 SchedulerHandle s, Uuid peer, Uuid task_id) {
  const std::string task = task_id.to_string(), node = peer.to_string();
  auto answer = co_await peers->forward_to_peer(peer, std::move(request_json), kFailoverAnswerTimeout);
  // A peer that cannot be reached is logged at debug level, while an unreadable or refusing reply
  // below is logged as a warning.
  if (!answer) {
    failover_log().debug("task failover sync not delivered", {kv("task_id", task), kv("peer", node), kv("error", answer.error().message())});
    co_return;
  }
  auto replies = read_server_message_list(*answer);
  if (!replies) {
    failover_log().warn("unreadable task failover sync reply", {kv("task_id", task), kv("peer", node), kv("error", replies.error().message())});
    co_return;
  }
  for (const auto& reply : *replies) {
    if (const auto* refused = reply.get<server_message::Error>()) {
      failover_log().warn("peer refused a task failover sync", {kv("task_id", task), kv("peer", node), kv("error", refused->message)});
      // A refusal ends the handling of this reply alone; the remaining ones are still read.
      continue;
    }
    const auto* synced = reply.get<server_message::TaskReplicaSynced>();
    if (!synced || !synced->counter) continue;
    const TaskReplica counter = *synced->counter;
    // The replica this call may return is not sent back, so the exchange ends after one answer and
    // two nodes cannot keep countering each other here.
    auto applied = co_await apply_task_replica(s, counter);
    if (!applied) failover_log().warn("failed to apply a task failover answer", {kv("task_id", task), kv("peer", node), kv("error", applied.error().message())});
  }
}

}  // namespace wendro::daemon::scheduler
