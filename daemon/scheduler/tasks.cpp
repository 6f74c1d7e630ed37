// The scheduler's task table: copies in and out under its mutex, each copy that leaves with its
// resolved account. Apart from scheduler.cpp: every function here copies or destroys a Task.
#include "daemon/scheduler/scheduler.hpp"

namespace wendro::daemon::scheduler {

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

}  // namespace wendro::daemon::scheduler
