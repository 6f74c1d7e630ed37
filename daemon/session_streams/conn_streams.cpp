#include "daemon/session_streams/conn_streams.hpp"

#include <utility>

#include <fmt/format.h>

namespace wendro::daemon::session_streams {

void ConnStreams::insert_output_task(const Uuid& session_id, ForwarderTask task) {
  output_tasks.insert_or_assign(session_id, std::move(task));
  output_task_count->store(output_tasks.size());
}

std::map<Uuid, ForwarderTask> ConnStreams::take_all_subscriptions() {
  auto taken = std::exchange(output_tasks, {});
  output_task_count->store(0);
  return taken;
}

std::optional<ForwarderTask> ConnStreams::remove_subscription(const Uuid& session_id) {
  auto it = output_tasks.find(session_id);
  if (it == output_tasks.end()) return std::nullopt;
  ForwarderTask task = std::move(it->second);
  output_tasks.erase(it);
  output_task_count->store(output_tasks.size());
  return task;
}

bool ConnStreams::abort_output_task(const Uuid& session_id) {
  auto task = remove_subscription(session_id);
  if (task) task->abort();
  return task.has_value();
}

std::string client_label(const std::optional<std::string>& client_name, const std::string& connection_id) {
  return fmt::format("{} ({})", client_name.value_or("unknown"), connection_id);
}

std::shared_ptr<ConnStreams> new_subscription_registry(std::string connection_id, std::optional<std::string> client_name,
                                                       std::shared_ptr<std::atomic<std::size_t>> counter) {
  auto streams = std::make_shared<ConnStreams>(std::move(connection_id), std::move(client_name));
  counter->store(0);
  streams->output_task_count = std::move(counter);
  return streams;
}

std::shared_ptr<ConnStreams> StreamRegistry::open(const std::string& connection_id,
                                                  std::optional<std::string> client_name) {
  std::lock_guard lock(mutex_);
  auto& slot = by_connection_[connection_id];
  if (!slot)
    slot = new_subscription_registry(connection_id, std::move(client_name), std::make_shared<std::atomic<std::size_t>>(0));
  return slot;
}

std::shared_ptr<ConnStreams> StreamRegistry::find(const std::string& connection_id) const {
  std::lock_guard lock(mutex_);
  auto it = by_connection_.find(connection_id);
  return it == by_connection_.end() ? nullptr : it->second;
}

std::vector<Uuid> StreamRegistry::close(const std::string& connection_id) {
  std::shared_ptr<ConnStreams> streams;
  {
    std::lock_guard lock(mutex_);
    auto it = by_connection_.find(connection_id);
    if (it == by_connection_.end()) return {};
    streams = std::move(it->second);
    by_connection_.erase(it);
  }
  std::lock_guard lock(streams->mutex);
  streams->ended = true;
  for (auto& [id, task] : streams->take_all_subscriptions()) task.abort();
  return std::exchange(streams->opened_sessions, {});
}

std::size_t StreamRegistry::size() const {
  std::lock_guard lock(mutex_);
  return by_connection_.size();
}

}  // namespace wendro::daemon::session_streams
