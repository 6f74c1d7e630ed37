/*
 * Works through queued writes and steps on a pool, one drain at a time. A push starts a drain only
 * when none is active; the drain then takes either all the rows up to the next step, for
 * write_rows, or that one step, and runs it without holding the lock. A task's entry carries just
 * its id, and write_rows swaps it for the newest state kept beside the queue.
 */
#include "daemon/scheduler/store_queue.hpp"

#include "daemon/db/teams/tasks.hpp"

namespace wendro::daemon::scheduler {

void StoreQueue::push(Entry entry) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(entry));
    // exchange returns the old flag, so only the push that turns it from false to true posts a
    // drain.
    start = !std::exchange(draining_, true);
  }
  if (start) boost::asio::post(pool_, [self = shared_from_this()] { self->drain(); });
}

void StoreQueue::drain() {
  for (;;) {
    // The rows waiting up to the next other step, or that step.
    std::vector<Entry> rows;
    std::optional<Entry> step;
    {
      std::lock_guard lock(mutex_);
      while (!items_.empty() && !items_.front().step) {
        rows.push_back(std::move(items_.front()));
        items_.pop_front();
      }
      if (rows.empty()) {
        if (items_.empty()) {
          // Cleared under the same lock that saw the queue empty; otherwise a push in between
          // would start no drain and its entry would be stranded.
          draining_ = false;
          return;
        }
        step = std::move(items_.front());
        items_.pop_front();
      }
    }
    if (!rows.empty()) write_rows(rows);
    else step->step();
  }
}

void StoreQueue::write_rows(std::vector<Entry>& rows) {
  std::vector<Task> tasks;
  std::vector<TaskRun> runs;
  {
    std::lock_guard lock(mutex_);
    for (auto& e : rows) {
      if (e.run) {
        runs.push_back(std::move(*e.run));
        continue;
      }
      auto found = pending_states_.find(*e.task);
      if (found == pending_states_.end()) continue;
      tasks.push_back(std::move(found->second));
      // Erased before the write, so a save_task arriving from now on queues a new entry.
      pending_states_.erase(found);
    }
  }
  if (tasks.empty() && runs.empty()) return;
  if (db::save_task_rows(*db_, tasks, runs)) return;
  // One bad row (a run whose task is gone) must not cost the others: each on its own.
  for (const auto& t : tasks)
    if (auto saved = db::save_task(*db_, t); !saved && on_task_error_) on_task_error_(t, saved.error());
  for (const auto& r : runs)
    if (auto saved = db::save_task_run(*db_, r); !saved && on_run_error_) on_run_error_(r, saved.error());
}

void StoreQueue::save_task(const Task& task, std::function<void(const Task&, const Error&)> on_error) {
  {
    std::lock_guard lock(mutex_);
    if (!on_task_error_) on_task_error_ = std::move(on_error);
    auto [it, fresh] = pending_states_.insert_or_assign(task.id, task);
    // Already queued: that write takes the newest state, keeping its place before later runs.
    if (!fresh) return;
  }
  // Outside the block above because push locks the same non-recursive mutex.
  push(Entry{.task = task.id});
}

void StoreQueue::save_run(const TaskRun& run, std::function<void(const TaskRun&, const Error&)> on_error) {
  {
    std::lock_guard lock(mutex_);
    if (!on_run_error_) on_run_error_ = std::move(on_error);
  }
  push(Entry{.run = run});
}

std::size_t StoreQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace wendro::daemon::scheduler
