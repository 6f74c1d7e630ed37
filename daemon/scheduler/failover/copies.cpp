// The stored failover copies: the in-memory table every fail-over decision reads, and the
// `task_replicas` rows that bring it back after a restart.
#include "daemon/db/teams/task_moves.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/scheduler/log.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

// Task and runs are stored as record values, the form restore_failover_copies reads back.
db::StoredTaskReplica to_row(const StoredTaskCopy& copy) {
  json::Array runs;
  runs.reserve(copy.runs.size());
  for (const auto& run : copy.runs) runs.push_back(rec::to_value(run));
  return {.task = rec::to_value(copy.task), .runs = json::Value(std::move(runs)), .deleted = copy.deleted,
          .updated_at = copy.updated_at};
}

}  // namespace

// Fills the table from the database and fails if the rows cannot be loaded. A row whose task is
// unreadable is logged and skipped, so one bad row does not cost the others.
Result<void> Scheduler::restore_failover_copies() {
  auto rows = db::load_task_replicas(*deps_.db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::size_t restored = 0;
  for (const auto& row : *rows) {
    auto task = rec::read<Task>(row.task);
    if (!task) {
      scheduler_log().warn("skipping unreadable failover task copy", {kv("error", task.error().to_string())});
      continue;
    }
    StoredTaskCopy copy{.task = std::move(*task), .updated_at = row.updated_at, .deleted = row.deleted};
    // An unreadable run is left out without a log line, and the copy is kept with the runs that
    // could be read.
    if (row.runs.is_array())
      for (const auto& value : row.runs.as_array())
        if (auto run = rec::read<TaskRun>(value)) copy.runs.push_back(std::move(*run));
    // Locked anew for each row, after the parsing, which needs no lock.
    std::lock_guard lock(copies_mutex);
    failover_copies[copy.task.id] = std::move(copy);
    ++restored;
  }
  if (restored) scheduler_log().info("restored failover task copies", {kv("count", restored)});
  return {};
}

// Writes the row first and the table second. A failed write is logged and the table is updated all
// the same, so decisions on this node see the new copy, though a restart would bring back what the
// database last held.
asio::awaitable<void> Scheduler::store_failover_copy(const StoredTaskCopy& copy) {
  if (store_) {
    const auto row = to_row(copy);
    // The row stays in the coroutine's frame until the awaited save is done, so a pointer to it is
    // enough.
    const auto* row_ptr = &row;
    auto saved = co_await store_->run([row_ptr](db::Database& db) { return db::save_task_replica(db, *row_ptr); });
    if (!saved)
      scheduler_log().warn("failed to persist a failover task copy",
                           {kv("task_id", copy.task.id.to_string()), kv("error", saved.error().to_string())});
  }
  // Taken after the wait, so that the mutex is not held while the coroutine is suspended.
  std::lock_guard lock(copies_mutex);
  failover_copies[copy.task.id] = copy;
}

asio::awaitable<void> Scheduler::drop_failover_copy(const Uuid& task_id) {
  bool removed = false;
  {
    std::lock_guard lock(copies_mutex);
    // The table decides: an id that is not in it ends the call below without touching the
    // database.
    removed = failover_copies.erase(task_id) > 0;
  }
  if (!removed || !store_) co_return;
  const std::string id = task_id.to_string();
  const auto* id_ptr = &id;
  auto deleted = co_await store_->run([id_ptr](db::Database& db) { return db::delete_task_replica(db, *id_ptr); });
  if (!deleted)
    scheduler_log().warn("failed to delete a failover task copy", {kv("task_id", id), kv("error", deleted.error().to_string())});
}

std::optional<StoredTaskCopy> Scheduler::find_failover_copy(const Uuid& task_id) const {
  std::lock_guard lock(copies_mutex);
  auto found = failover_copies.find(task_id);
  if (found == failover_copies.end()) return std::nullopt;
  // A copy of the entry, so the caller can use it after the lock is gone and while other tasks
  // change the table.
  return found->second;
}

// A snapshot. The passes loop over it while waiting and dropping copies, which would not be
// possible on the table itself.
std::vector<StoredTaskCopy> Scheduler::all_failover_copies() const {
  std::lock_guard lock(copies_mutex);
  std::vector<StoredTaskCopy> out;
  out.reserve(failover_copies.size());
  for (const auto& [id, copy] : failover_copies) out.push_back(copy);
  return out;
}

void Scheduler::note_dropped_failover_nodes(const Uuid& task_id, const std::vector<Uuid>& nodes) {
  std::lock_guard lock(dropped_mutex);
  auto& list = dropped_failover_nodes[task_id];
  // Appends without looking for duplicates: noting A and then A and B leaves A, A, B.
  list.insert(list.end(), nodes.begin(), nodes.end());
}

// Hands the list over once: the entry is erased, so a second call gives an empty list until more
// nodes are noted.
std::vector<Uuid> Scheduler::take_dropped_failover_nodes(const Uuid& task_id) {
  std::lock_guard lock(dropped_mutex);
  auto found = dropped_failover_nodes.find(task_id);
  if (found == dropped_failover_nodes.end()) return {};
  auto out = std::move(found->second);
  dropped_failover_nodes.erase(found);
  return out;
}

}  // namespace wendro::daemon::scheduler
