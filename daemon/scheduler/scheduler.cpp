#include "daemon/scheduler/scheduler.hpp"

#include <boost/asio/co_spawn.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/teams/task_moves.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/scheduler/log.hpp"
#include "daemon/scheduler/signal.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

StartGuard::~StartGuard() {
  if (!scheduler_) return;
  std::lock_guard lock(scheduler_->fences_mutex);
  auto found = scheduler_->start_fences.find(task_id_);
  if (found == scheduler_->start_fences.end()) return;
  if (const auto* starting = std::get_if<StartingFence>(&found->second); starting && starting->token == token_)
    scheduler_->start_fences.erase(found);
}

Scheduler::Scheduler(SchedulerDeps deps)
    : created_at(deps.clock->now_steady()),
      deps_(std::move(deps)),
      wake_(std::make_shared<Signal>(deps_.loop, 1)),
      launcher_installed_(std::make_shared<Signal>(deps_.loop, 0)),
      cluster_node_(deps_.cluster_node) {
  if (deps_.db && deps_.blocking) store_ = std::make_shared<StoreQueue>(deps_.db, *deps_.blocking);
  failover_wake = std::make_shared<Signal>(deps_.loop, 1);
}

Scheduler::~Scheduler() = default;

SchedulerHandle Scheduler::create(SchedulerDeps deps) {
  SchedulerHandle s(new Scheduler(std::move(deps)));
  if (s->deps_.sessions) {
    auto ends = std::make_shared<Broadcast<session::SessionCompletion>::Receiver>(s->deps_.sessions->subscribe_ends());
    spawn_logged(s->deps_.loop, "scheduler completion listener", [s, ends]() -> asio::awaitable<void> {
      co_await run_completion_listener(s, *ends);
    });
  }
  return s;
}

Timestamp Scheduler::now() const {
  auto since = clock().now_system().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::int64_t secs = ns / 1'000'000'000, rest = ns % 1'000'000'000;
  if (rest < 0) {
    --secs;
    rest += 1'000'000'000;
  }
  return Timestamp(secs, static_cast<std::uint32_t>(rest));
}

Result<void> Scheduler::restore_tasks_from_db() {
  if (!deps_.db) return {};
  auto loaded = db::load_tasks(*deps_.db);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // The store reads a task left "Running" as pending; its run still marked running says that
  // the earlier process died in the middle of it.
  std::set<Uuid> cut_short;
  for (const auto& task : *loaded) {
    if (auto move = db::load_active_task_move(*deps_.db, task.id.to_string()); move && *move) {
      const auto* op = (*move)->bundle.find("operation_id");
      auto id = op && op->is_string() ? Uuid::parse(op->as_string()) : Result<Uuid>(Uuid{});
      std::lock_guard lock(fences_mutex);
      active_moves[task.id] = id ? *id : Uuid{};
    }
    auto runs = db::load_task_runs(*deps_.db, task.id);
    if (!runs) continue;
    for (const auto& run : *runs) {
      if (run.status != TaskRunStatus::Running) continue;
      cut_short.insert(task.id);
      if (run.session_id) interrupted_sessions_.push_back(*run.session_id);
    }
  }
  auto marked = db::mark_interrupted_task_runs(*deps_.db);
  if (!marked) return std::unexpected(std::move(marked.error()));
  scheduler_log().info("marked orphaned task runs as interrupted", {kv("count", *marked)});
  {
    std::lock_guard lock(tasks_mutex);
    for (auto& task : *loaded) {
      // A task the earlier process left running has no run in flight any more: it waits for
      // its next time (a one-shot whose run was cut short ends failed, as its run did, and is
      // stored so, or the next start would run it again).
      if (task.status == TaskStatus::Running || cut_short.contains(task.id)) {
        const bool one_shot = std::holds_alternative<TaskSchedule::OneShot>(task.schedule.v);
        if (task.status != TaskStatus::Cancelled) task.status = one_shot ? TaskStatus::Failed : TaskStatus::Pending;
        task.session_id.reset();
        if (auto saved = db::save_task(*deps_.db, task); !saved)
          scheduler_log().warn("failed to persist task state", {kv("task_id", task.id.to_string()), kv("error", saved.error().to_string())});
      }
      tasks[task.id] = std::move(task);
    }
  }
  scheduler_log().info("restored tasks from database", {kv("count", loaded->size())});
  return restore_failover_copies();
}

std::optional<Uuid> Scheduler::cluster_node() const {
  std::lock_guard lock(cluster_node_mutex_);
  return cluster_node_;
}

void Scheduler::set_cluster_node(const Uuid& id) {
  std::lock_guard lock(cluster_node_mutex_);
  cluster_node_ = id;
}

std::set<Uuid> linked_peer_ids(const ClusterPeers& peers) {
  auto linked = peers.linked_peers();
  return {linked.begin(), linked.end()};
}

std::shared_ptr<ClusterPeers> Scheduler::cluster_peers() const {
  std::lock_guard lock(cluster_node_mutex_);
  return cluster_peers_;
}

void Scheduler::set_cluster_peers(std::shared_ptr<ClusterPeers> peers) {
  std::lock_guard lock(cluster_node_mutex_);
  cluster_peers_ = std::move(peers);
}

asio::awaitable<void> Scheduler::end_interrupted_sessions() {
  auto ids = std::move(interrupted_sessions_);
  if (!deps_.sessions) co_return;
  for (const auto& id : ids)
    if (deps_.sessions->holds(id)) co_await deps_.sessions->kill(id);
}

void Scheduler::start() {
  if (started_.exchange(true)) return;
  scheduler_log().info("scheduler started", {kv("max_wake_secs", 30)});
  auto self = shared_from_this();
  std::weak_ptr<Scheduler> weak = self;
  // The loop ends only with the daemon's stop; any other end leaves the node without timed
  // runs until it restarts, which is worth an error (the exception itself is logged too).
  spawn_logged(
      deps_.loop, "scheduler loop", [self]() -> asio::awaitable<void> { co_await scheduler_loop(self); },
      [weak] {
        auto s = weak.lock();
        if (!s || !s->stopped()) scheduler_log().error("scheduler loop exited unexpectedly (panic?): the loop task ended");
      });
}

void Scheduler::stop() {
  stopped_ = true;
  wake_->close();
  launcher_installed_->close();
  listener_stop_.stop();
  watcher_stop.stop();
  failover_wake->close();
  // The failure reports listener ends with the scheduler.
  run_finished.close();
}

void Scheduler::wake() { (void)wake_->try_send(boost::system::error_code{}); }

}  // namespace wendro::daemon::scheduler
