#include "daemon/scheduler/store_queue.hpp"

#include "daemon/db/teams/tasks.hpp"

namespace wendro::daemon::scheduler {

void StoreQueue::push(Item item) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    start = !std::exchange(draining_, true);
  }
  if (start) boost::asio::post(pool_, [self = shared_from_this()] { self->drain(); });
}

void StoreQueue::drain() {
  for (;;) {
    Item item;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) {
        draining_ = false;
        return;
      }
      item = std::move(items_.front());
      items_.pop_front();
    }
    item();
  }
}

void StoreQueue::save_task(const Task& task, std::function<void(const Task&, const Error&)> on_error) {
  {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = pending_states_.insert_or_assign(task.id, task);
    // Already queued: that write takes the newest state, keeping its place before later runs.
    if (!fresh) return;
  }
  push([this, self = shared_from_this(), id = task.id, on_error = std::move(on_error)] {
    Task latest;
    {
      std::lock_guard lock(mutex_);
      auto found = pending_states_.find(id);
      if (found == pending_states_.end()) return;
      latest = std::move(found->second);
      pending_states_.erase(found);
    }
    if (auto saved = db::save_task(*db_, latest); !saved && on_error) on_error(latest, saved.error());
  });
}

void StoreQueue::save_run(const TaskRun& run, std::function<void(const TaskRun&, const Error&)> on_error) {
  push([db = db_, run, on_error = std::move(on_error)] {
    if (auto saved = db::save_task_run(*db, run); !saved && on_error) on_error(run, saved.error());
  });
}

std::size_t StoreQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace wendro::daemon::scheduler
