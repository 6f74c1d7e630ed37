// The scheduler's storage: task and run rows through the store queue, and durable
// notifications.
#include "daemon/scheduler/scheduler.hpp"

#include "daemon/db/general/notifications.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/scheduler/log.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

// The task leaves the scheduler before its row's deletion is awaited, and it is not put back if
// that deletion fails. Without a store the result is success.
asio::awaitable<Result<void>> Scheduler::remove_owned_task(const Uuid& id) {
  remove_task(id);
  if (!store_) co_return Result<void>{};
  const Uuid task_id = id;
  co_return co_await store_->run([task_id](db::Database& db) { return db::delete_task(db, task_id); });
}

// The run goes out on run_events first, with or without a store. The write is only queued, so a
// failure reaches the log and not the caller.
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

// Reading through the store queue means a run handed to persist_task_run earlier has had its write
// attempted before the rows are loaded. To the caller, a failed load looks like a task without
// runs.
asio::awaitable<std::vector<TaskRun>> Scheduler::load_task_runs_or_empty(const Uuid& task_id) {
  if (!store_) co_return std::vector<TaskRun>{};
  auto runs = co_await store_->run([task_id](db::Database& db) { return db::load_task_runs(db, task_id); });
  if (!runs) {
    scheduler_log().warn("failed to load task runs", {kv("task_id", task_id.to_string()), kv("error", runs.error().to_string())});
    co_return std::vector<TaskRun>{};
  }
  co_return std::move(*runs);
}

// Posted straight to the blocking pool, so it has no fixed order relative to the task and run
// writes in the store queue.
void Scheduler::record_durable_notification(std::string kind, std::string title, std::string body) {
  if (!deps_.db || !deps_.blocking) return;
  NotificationRecord record{.id = Uuid::v4().to_string(),
                            .created_at_ms = now().unix_ms(),
                            .kind = std::move(kind),
                            .title = std::move(title),
                            .body = std::move(body)};
  // The closure owns its handle and record because it can run after this call has returned.
  asio::post(*deps_.blocking, [db = deps_.db, record = std::move(record)] {
    static const Log log("wendro_daemon::notifications");
    if (auto r = db::save_notification(*db, record); !r)
      log.warn("failed to record durable notification", {kv("kind", record.kind), kv("error", r.error().to_string())});
  });
}

}  // namespace wendro::daemon::scheduler
