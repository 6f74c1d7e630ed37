// The failover sync loop: syncs of this node's tasks to their standbys, and take-overs of the
// copies whose owner stays unreachable.
#include "daemon/scheduler/failover_sync.hpp"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/scheduler/scheduler_log.hpp"
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "protocol/client_message/client_message.hpp"
#include "util/own_strand.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

// The static is built on the first call, and later calls share it.
const Log& failover_log() {
  static const Log log("wendro_daemon::task_failover");
  return log;
}

}  // namespace

// Looks in the task table first and falls back to a deletion marker, so one function serves
// updates and removals alike. The caller passes only an id; the record sent is the state at the
// time of this call, not at the time of the event.
asio::awaitable<std::optional<ReplicaToSend>> build_task_replica(const SchedulerHandle& s, const FailoverSyncScope& scope,
                                                                 const Uuid& task_id) {
  const auto own = s->cluster_node();
  if (!own) co_return std::nullopt;
  // Nodes taken out of the set need one more record, since the set in it is what tells them to
  // drop their copy.
  auto dropped = s->take_dropped_failover_nodes(task_id);
  std::optional<Task> owned;
  {
    // Held just for the lookup and the copy; loading the runs below can suspend, which must not
    // happen under this mutex.
    std::lock_guard lock(s->tasks_mutex);
    if (auto found = s->tasks.find(task_id); found != s->tasks.end()) owned = found->second;
  }
  TaskReplica replica;
  if (owned) {
    // The task rows keep no owner: a task in this node's table is this node's.
    if (!owned->node_id) owned->node_id = *own;
    replica.task = std::move(*owned);
    // WithRun without a run falls through both branches and sends the task with no runs.
    if (scope.kind == FailoverSyncScope::Kind::WithRun && scope.run) replica.runs.push_back(*scope.run);
    else if (scope.kind == FailoverSyncScope::Kind::WithAllRuns) replica.runs = co_await s->load_task_runs_or_empty(task_id);
  } else {
    auto copy = s->find_failover_copy(task_id);
    // Both sides of the owner comparison are optionals, and `own` has a value here, so a marker
    // without an owner is refused too.
    if (!copy || !copy->deleted || copy->task.node_id != own) co_return std::nullopt;
    replica = {.task = std::move(copy->task), .deleted = true};
  }
  if (replica.task.failover_nodes.empty() && dropped.empty()) co_return std::nullopt;
  std::vector<Uuid> targets = replica.task.failover_nodes;
  targets.insert(targets.end(), dropped.begin(), dropped.end());
  // This node is usually in its own set, as normalize_failover_set adds it, but it needs no
  // delivery to itself.
  std::erase(targets, *own);
  // Sorted so that equal ids stand side by side for std::unique: set [A, B, C] on node A with C
  // also dropped gives B, C, C and then B, C.
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  replica.task = s->with_resolved_run_as(std::move(replica.task));
  co_return ReplicaToSend{.replica = std::move(replica), .targets = std::move(targets)};
}

// Peers without a link are passed over and not queued; they catch up through sync_pass, which
// sends in full once a new link shows up.
asio::awaitable<void> build_failover_sync(const SchedulerHandle& s, const std::shared_ptr<FailoverPeers>& peers,
                                          const FailoverSyncScope& scope, const Uuid& task_id) {
  auto built = co_await build_task_replica(s, scope, task_id);
  if (!built) co_return;
  const auto linked = linked_peer_ids(*peers);
  auto request = ClientMessage::make(client_message::SyncTaskReplica{std::move(built->replica)});
  // Serialised once for all targets; each delivery then carries its own copy of the text.
  const std::string text = to_json(request);
  for (const auto& target : built->targets) {
    if (!linked.contains(target)) continue;
    // Deliveries are spawned and not awaited, so a slow peer holds up neither the others nor the
    // sync loop.
    spawn_logged(s->deps().loop, "task failover delivery",
                 [text, peers, s, target, task_id]() -> asio::awaitable<void> {
                   co_await apply_task_failover_answer(text, peers, s, target, task_id);
                 });
  }
}

// The steps run from the least to the most visible: change a local copy of the task, save it, put
// it in the table, drop the standby copy, then announce it. An error is returned only for a failed
// save; having nothing to take over gives an empty result.
asio::awaitable<Result<std::optional<Task>>> take_over_failover_task(const SchedulerHandle& s, const Uuid& task_id) {
  using Out = Result<std::optional<Task>>;
  const auto own = s->cluster_node();
  if (!own) co_return Out(std::nullopt);
  // Checked again here because the caller chose from a list read earlier, and an await since then
  // may have let the task in.
  if (s->get_task(task_id)) co_return Out(std::nullopt);
  auto copy = s->find_failover_copy(task_id);
  if (!copy || copy->deleted) co_return Out(std::nullopt);
  Task task = copy->task;
  task.node_id = *own;
  // The raised epoch is what makes this claim win: 7 becomes 8, and replica_supersedes compares
  // epochs before anything else.
  task.owner_epoch += 1;
  task.session_id.reset();
  task.resolved_run_as.reset();
  // The run in progress was the old owner's, so here the task has to wait for a start again.
  if (task.status == TaskStatus::Running) task.status = TaskStatus::Pending;
  if (const auto& store = s->store()) {
    const Task* row = &task;
    const std::vector<TaskRun>* runs = &copy->runs;
    // The task is saved before its runs, and the first error ends the write and becomes the
    // result.
    auto saved = co_await store->run([row, runs](db::Database& db) -> Result<void> {
      if (auto r = db::save_task(db, *row); !r) return r;
      for (const auto& run : *runs)
        if (auto r = db::save_task_run(db, run); !r) return r;
      return {};
    });
    if (!saved) co_return Out(std::unexpected(std::move(saved.error())));
  }
  s->insert_task(task);
  co_await s->drop_failover_copy(task_id);
  s->publish_task_change(task);
  // Comes after the insert, so that the woken scheduler finds the task in the table.
  s->wake();
  co_return Out(std::move(task));
}

// Reads the clock through the member scheduler_, as the parameter has been moved from by then.
// previous_peers_ starts empty, so the first pass that sees a linked peer is a full one.
FailoverSync::FailoverSync(SchedulerHandle scheduler, std::shared_ptr<FailoverPeers> peers, std::function<bool()> takeover_enabled)
    : scheduler_(std::move(scheduler)),
      peers_(std::move(peers)),
      takeover_enabled_(std::move(takeover_enabled)),
      last_full_sync_(scheduler_->clock().now_steady()) {}

// Repeats what the events already sent, to repair what a lagging receiver, a missing link or a
// failed delivery left out. Expired deletion markers go first, so they are not sent again below.
asio::awaitable<void> FailoverSync::sync_pass() {
  const auto linked = linked_peer_ids(*peers_);
  const auto now = scheduler_->clock().now_steady();
  // A full pass also carries the runs. It is due when some linked peer was not there in the last
  // pass, or 600 s after the last full one.
  bool full = std::any_of(linked.begin(), linked.end(), [&](const Uuid& p) { return !previous_peers_.contains(p); }) ||
              now - last_full_sync_ >= kFailoverFullSyncEvery;
  // Replaced on each pass and not added to, so a peer that went away for a pass counts as new on
  // its return.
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
  // Dropped after the walk, not during it, since each drop is awaited.
  for (const auto& id : purge) co_await scheduler_->drop_failover_copy(id);

  {
    // Only ids are gathered under the lock. build_task_replica looks each one up again, so a task
    // that changes or goes away in the meantime is sent as it then stands.
    std::lock_guard lock(scheduler_->tasks_mutex);
    for (const auto& [id, task] : scheduler_->tasks)
      if (!task.failover_nodes.empty()) ids.push_back(id);
  }
  // Deletions are sent again for as long as their markers are kept, so a standby that was away at
  // the time of the removal still hears of it.
  for (const auto& copy : scheduler_->all_failover_copies())
    if (copy.deleted && own && copy.task.node_id == own) ids.push_back(copy.task.id);
  const FailoverSyncScope scope{.kind = full ? FailoverSyncScope::Kind::WithAllRuns : FailoverSyncScope::Kind::TaskOnly};
  for (const auto& id : ids) co_await build_failover_sync(scheduler_, peers_, scope, id);
}

// Measures for each live copy how long its owner has been gone, and takes the task over when the
// wait is long enough and this node is next in line. The links are read once, so all candidates
// are judged by the same view.
asio::awaitable<void> FailoverSync::takeover_pass() {
  if (!takeover_enabled_ || !takeover_enabled_()) {
    // Clearing restarts the count: time spent offline while take-over is switched off does not
    // count once it is on again.
    offline_since_.clear();
    co_return;
  }
  const auto linked = linked_peer_ids(*peers_);
  const auto now = scheduler_->clock().now_steady();
  const auto own = scheduler_->cluster_node();
  if (!own) co_return;
  std::vector<Task> candidates;
  // Tasks are moved into a list of their own first, because a take-over in the loop below drops
  // copies.
  for (auto& copy : scheduler_->all_failover_copies())
    if (!copy.deleted) candidates.push_back(std::move(copy.task));
  for (const auto& task : candidates) {
    if (!task.node_id) continue;
    const Uuid owner = *task.node_id;
    // Called for linked owners too, since that is what erases their entry. Tasks of one owner
    // share the entry, so its second task in a pass sees the same start time.
    const auto offline = owner_offline_for(offline_since_, owner, linked.contains(owner), now);
    // Cut to whole seconds, so 119.9 s counts as 119 and waits for a later pass.
    const auto offline_secs = std::chrono::duration_cast<std::chrono::seconds>(offline);
    if (offline_secs < kOwnerOfflineTakeover) continue;
    // A standby earlier in the set that is linked goes first; this node acts only if it is itself
    // the successor.
    if (failover_successor(task, *own, linked) != own) continue;
    auto taken = co_await take_over_failover_task(scheduler_, task.id);
    // Three outcomes: an error is logged and the copy is tried again on the next pass, an empty
    // result means there was nothing left to take and passes silently, and a task means the
    // take-over is done.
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

// Only the id of the event is used, so after several quick changes each sync carries the latest
// state.
asio::awaitable<void> FailoverSync::on_task(const Task& task) {
  const FailoverSyncScope scope{};
  co_await build_failover_sync(scheduler_, peers_, scope, task.id);
}

// Sends the one run that changed and leaves the full list to the full passes.
asio::awaitable<void> FailoverSync::on_run(const TaskRun& run) {
  const FailoverSyncScope scope{.kind = FailoverSyncScope::Kind::WithRun, .run = run};
  co_await build_failover_sync(scheduler_, peers_, scope, run.task_id);
}

// The task has left the table by now, so build_task_replica finds the deletion marker and sends
// that. Without a marker nothing goes out.
asio::awaitable<void> FailoverSync::on_removal(const Uuid& task_id) {
  const FailoverSyncScope scope{};
  co_await build_failover_sync(scheduler_, peers_, scope, task_id);
}

namespace {

// Takes what a receiver holds; false once it is closed.
template <class T, class F>
asio::awaitable<bool> drain(typename Broadcast<T>::Receiver& rx, std::string_view lag_text, F handle) {
  // Never waits for new messages: it returns once the receiver is empty. Each handler is awaited
  // before the next message is read, which keeps their order.
  for (;;) {
    auto got = rx.try_recv();
    using Kind = typename Broadcast<T>::Received::Kind;
    switch (got.kind) {
      case Kind::empty: co_return true;
      case Kind::closed: co_return false;
      // Skipped messages are lost to this receiver, so it logs the count and reads on; the
      // periodic sync_pass makes up for them.
      case Kind::lagged: failover_log().debug(lag_text, {kv("skipped", got.skipped)}); break;
      case Kind::message: co_await handle(*got.message); break;
    }
  }
}

// Returns at the deadline or at a wake-up, whichever is first, without saying which; the caller
// checks its clocks and receivers again in either case.
asio::awaitable<void> sleep_or_wake(Clock& clock, Clock::SteadyTime deadline, const std::shared_ptr<Scheduler::Signal>& wake) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto timer = [&]() -> asio::awaitable<void> {
    // When the wake-up wins, `||` cancels the timer, and that cancellation arrives as an exception
    // that must end here.
    try {
      co_await clock.wait_until(deadline);
    } catch (const boost::system::system_error&) {
    }
  };
  auto permit = [&]() -> asio::awaitable<void> {
    boost::system::error_code ec;
    // With the error redirected, a closed or cancelled channel ends the wait like a normal signal
    // instead of throwing.
    co_await wake->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  };
  // Named lambdas, not temporaries: the coroutines reach their captures through the lambda
  // objects, which must live until the race is over.
  auto race = [&]() -> asio::awaitable<void> { (void)co_await (timer() || permit()); };
  co_await on_own_strand(race());
}

}  // namespace

// Each turn handles waiting events, then whichever passes are due, then sleeps until the nearer of
// the two deadlines or a wake-up. It ends when the scheduler stops or a receiver is closed.
asio::awaitable<void> task_failover_sync(std::shared_ptr<FailoverSync> sync) {
  // A reference into `sync`, which this coroutine's own shared_ptr keeps alive to the end.
  const auto& s = sync->scheduler();
  auto tasks = s->subscribe_task_events();
  auto runs = s->subscribe_run_events();
  auto removals = s->subscribe_task_removals();
  // One wake-up for all three receivers, closed by the scheduler's stop.
  auto wake = s->failover_wake;
  // A failed send is ignored: a full channel already holds a wake-up, and a closed one means the
  // loop is ending.
  auto waker = [wake] { (void)wake->try_send(boost::system::error_code{}); };
  tasks.set_waker(waker);
  runs.set_waker(waker);
  removals.set_waker(waker);
  auto& clock = s->clock();
  // Both deadlines start at now, so the first turn runs both passes without waiting a period.
  auto next_sync = clock.now_steady(), next_takeover = clock.now_steady();
  failover_log().info("task failover sync started");
  while (!s->stopped()) {
    const bool open =
        co_await drain<Task>(tasks, "task failover lagged on task updates",
                             [&](const Task& t) -> asio::awaitable<void> { co_await sync->on_task(t); }) &&
        co_await drain<TaskRun>(runs, "task failover lagged on task runs",
                                [&](const TaskRun& r) -> asio::awaitable<void> { co_await sync->on_run(r); }) &&
        co_await drain<Uuid>(removals, "task failover lagged on task deletes",
                             [&](const Uuid& id) -> asio::awaitable<void> { co_await sync->on_removal(id); });
    if (!open) co_return;
    // A tick that fell due during a pass is served as soon as the loop looks again.
    if (clock.now_steady() >= next_sync) {
      // Added to the old deadline, not to the current time, so the rhythm does not drift. If a
      // pass due at 0 s lasts 70 s, those for 30 s and 60 s follow on the next turns, with events
      // handled in between.
      next_sync += kFailoverSyncPeriod;
      co_await sync->sync_pass();
    }
    if (clock.now_steady() >= next_takeover) {
      next_takeover += kFailoverTakeoverPeriod;
      co_await sync->takeover_pass();
    }
    // A deadline already past ends the sleep at once, which lets the loop catch up.
    co_await sleep_or_wake(clock, std::min(next_sync, next_takeover), wake);
  }
}

void start_task_failover_sync(const SchedulerHandle& scheduler, std::shared_ptr<FailoverPeers> peers,
                              std::function<bool()> takeover_enabled) {
  // The coroutine and the spawned lambda share ownership, so the state lives as long as the loop
  // does and the caller need not keep it.
  auto sync = std::make_shared<FailoverSync>(scheduler, std::move(peers), std::move(takeover_enabled));
  spawn_logged(scheduler->deps().loop, "task failover sync",
               [sync]() -> asio::awaitable<void> { co_await task_failover_sync(sync); });
}

}  // namespace wendro::daemon::scheduler
