#include "daemon/scheduler/scheduler.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/general/notifications.hpp"
#include "daemon/db/teams/task_moves.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/scheduler/scheduler_log.hpp"
#include "util/run_blocking.hpp"
#include "util/own_strand.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>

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
  for (const auto& task : *loaded) {
    if (auto move = db::load_active_task_move(*deps_.db, task.id.to_string()); move && *move) {
      const auto* op = (*move)->bundle.find("operation_id");
      auto id = op && op->is_string() ? Uuid::parse(op->as_string()) : Result<Uuid>(Uuid{});
      std::lock_guard lock(fences_mutex);
      active_moves[task.id] = id ? *id : Uuid{};
    }
    auto runs = db::load_task_runs(*deps_.db, task.id);
    if (!runs) continue;
    for (const auto& run : *runs)
      if (run.status == TaskRunStatus::Running && run.session_id) interrupted_sessions_.push_back(*run.session_id);
  }
  auto marked = db::mark_interrupted_task_runs(*deps_.db);
  if (!marked) return std::unexpected(std::move(marked.error()));
  scheduler_log().info("marked orphaned task runs as interrupted", {kv("count", *marked)});
  {
    std::lock_guard lock(tasks_mutex);
    for (auto& task : *loaded) {
      // A task the earlier process left running has no run in flight any more: it waits for
      // its next time (a one-shot whose run was cut short ends failed, as its run did).
      if (task.status == TaskStatus::Running) {
        task.status = std::holds_alternative<TaskSchedule::OneShot>(task.schedule.v) ? TaskStatus::Failed : TaskStatus::Pending;
        task.session_id.reset();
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

namespace {

// Waits until the deadline; a cancelled wait simply ends.
asio::awaitable<void> sleep_until(Clock& clock, Clock::SteadyTime deadline) {
  try {
    co_await clock.wait_until(deadline);
  } catch (const boost::system::system_error&) {
  }
}

// The signal's next permit, or its close.
asio::awaitable<void> signalled(const std::shared_ptr<Scheduler::Signal>& signal) {
  boost::system::error_code ec;
  co_await signal->async_receive(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

asio::awaitable<bool> sleep_until_wake(Scheduler& scheduler, Clock::Duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto wake = scheduler.wake_;
  auto& clock = scheduler.clock();
  const auto deadline = clock.now_steady() + limit;
  auto race = [&]() -> asio::awaitable<bool> {
    auto first = co_await (sleep_until(clock, deadline) || signalled(wake));
    co_return first.index() == 1;
  };
  co_return co_await on_own_strand(race());
}

void Scheduler::install_agent_task_launcher(std::shared_ptr<AgentTaskLauncher> launcher) {
  {
    std::lock_guard lock(launcher_mutex_);
    if (!launcher_) launcher_ = std::move(launcher);
    else scheduler_log().warn("agent task launcher installed twice; keeping the first");
  }
  launcher_installed_->close();
}

Result<std::shared_ptr<AgentTaskLauncher>> Scheduler::agent_task_launcher() const {
  std::lock_guard lock(launcher_mutex_);
  if (!launcher_) return fail(std::string(kNoLauncher));
  return launcher_;
}

asio::awaitable<std::shared_ptr<AgentTaskLauncher>> Scheduler::wait_for_launcher(Clock::Duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (auto l = agent_task_launcher()) co_return *l;
  auto installed = launcher_installed_;
  auto& clock = this->clock();
  const auto deadline = clock.now_steady() + limit;
  auto race = [&]() -> asio::awaitable<void> { (void)co_await (sleep_until(clock, deadline) || signalled(installed)); };
  co_await on_own_strand(race());
  auto l = agent_task_launcher();
  co_return l ? *l : nullptr;
}

std::optional<Project> Scheduler::find_task_project(const Uuid& id) const {
  if (!deps_.find_project) return std::nullopt;
  return deps_.find_project(id);
}

ResolvedRunAs Scheduler::resolve_task_run_as(const std::optional<std::string>& run_as_user,
                                             const std::optional<Uuid>& project_id) const {
  std::optional<Project> project;
  if (project_id) project = find_task_project(*project_id);
  std::optional<std::string> node_key;
  if (auto node = cluster_node()) node_key = node->to_string();
  return resolve_named_value(run_as_user, project ? &*project : nullptr, node_key, deps_.default_run_as);
}

Task Scheduler::with_resolved_run_as(Task task) const {
  task.resolved_run_as = resolve_task_run_as(task.run_as_user, task.project_id);
  return task;
}

std::optional<Task> Scheduler::get_task(const Uuid& id) const {
  std::optional<Task> copy;
  {
    std::lock_guard lock(tasks_mutex);
    auto found = tasks.find(id);
    if (found == tasks.end()) return std::nullopt;
    copy = found->second;
  }
  return with_resolved_run_as(std::move(*copy));
}

std::vector<Task> Scheduler::list_tasks() const {
  std::vector<Task> out;
  {
    std::lock_guard lock(tasks_mutex);
    out.reserve(tasks.size());
    for (const auto& [id, task] : tasks) out.push_back(task);
  }
  for (auto& task : out) task = with_resolved_run_as(std::move(task));
  return out;
}

void Scheduler::publish_task_change(const Task& task) { task_events.send(with_resolved_run_as(task)); }

std::optional<Task> Scheduler::update_task(const Uuid& id, const std::function<void(Task&)>& change) {
  std::lock_guard lock(tasks_mutex);
  auto found = tasks.find(id);
  if (found == tasks.end()) return std::nullopt;
  change(found->second);
  return found->second;
}

asio::awaitable<Result<void>> Scheduler::remove_owned_task(const Uuid& id) {
  remove_task(id);
  if (!store_) co_return Result<void>{};
  const Uuid task_id = id;
  co_return co_await store_->run([task_id](db::Database& db) { return db::delete_task(db, task_id); });
}

void Scheduler::insert_task(const Task& task) {
  std::lock_guard lock(tasks_mutex);
  tasks[task.id] = task;
}

std::optional<Task> Scheduler::remove_task(const Uuid& id) {
  std::lock_guard lock(tasks_mutex);
  auto found = tasks.find(id);
  if (found == tasks.end()) return std::nullopt;
  Task removed = std::move(found->second);
  tasks.erase(found);
  return removed;
}

asio::awaitable<void> Scheduler::persist_task_run(const TaskRun& run) {
  run_events.send(run);
  if (!store_) co_return;
  store_->save_run(run, [](const TaskRun& r, const Error& e) {
    scheduler_log().warn("failed to persist task run", {kv("run_id", r.id.to_string()), kv("error", e.to_string())});
  });
}

asio::awaitable<void> Scheduler::persist_task_state(const Task& task) {
  if (!store_) co_return;
  store_->save_task(task, [](const Task& t, const Error& e) {
    scheduler_log().warn("failed to persist task state", {kv("task_id", t.id.to_string()),
                                                          kv("status", db::task_status_name(t.status)), kv("error", e.to_string())});
  });
}

asio::awaitable<std::vector<TaskRun>> Scheduler::load_task_runs_or_empty(const Uuid& task_id) {
  if (!store_) co_return std::vector<TaskRun>{};
  auto runs = co_await store_->run([task_id](db::Database& db) { return db::load_task_runs(db, task_id); });
  if (!runs) {
    scheduler_log().warn("failed to load task runs", {kv("task_id", task_id.to_string()), kv("error", runs.error().to_string())});
    co_return std::vector<TaskRun>{};
  }
  co_return std::move(*runs);
}

void Scheduler::record_durable_notification(std::string kind, std::string title, std::string body) {
  if (!deps_.db || !deps_.blocking) return;
  NotificationRecord record{.id = Uuid::v4().to_string(),
                            .created_at_ms = now().unix_ms(),
                            .kind = std::move(kind),
                            .title = std::move(title),
                            .body = std::move(body)};
  asio::post(*deps_.blocking, [db = deps_.db, record = std::move(record)] {
    static const Log log("wendro_daemon::notifications");
    if (auto r = db::save_notification(*db, record); !r)
      log.warn("failed to record durable notification", {kv("kind", record.kind), kv("error", r.error().to_string())});
  });
}

}  // namespace wendro::daemon::scheduler
