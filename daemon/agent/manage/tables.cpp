/*
 * Holds in-memory state shared between requests, each table behind its own mutex. A settings
 * snapshot is remembered once per session and leaves the table when taken or forgotten. A listener
 * subscribes, waits on its own channel, and must unsubscribe, since the list shares ownership of
 * the wait.
 */
#include "daemon/agent/manage/tables.hpp"

namespace wendro::daemon::agent {

// Capacity one lets a notice sent before the waiter starts receiving stay until it does.
IdleWait::IdleWait(const boost::asio::any_io_executor& executor, Uuid agent_id) : agent_id(agent_id), wakes(executor, 1) {}

void RuntimeSettingsSnapshots::remember_live_agent_settings(const db::AgentInfoRow& agent, const std::string& session_id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(agent.id);
  // Settings A and then B under one session leave A stored.
  if (found != entries_.end() && found->second.first == session_id) return;
  entries_.insert_or_assign(agent.id, std::pair{session_id, agent});
}

std::optional<db::AgentInfoRow> RuntimeSettingsSnapshots::take_live_agent_settings(const std::string& agent_id,
                                                                                   const std::optional<std::string>& session_id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(agent_id);
  if (found == entries_.end()) return std::nullopt;
  // Moved out before the erase, which invalidates the iterator.
  auto entry = std::move(found->second);
  entries_.erase(found);
  // An entry of an ended session is dropped all the same.
  if (!session_id || entry.first != *session_id) return std::nullopt;
  return std::move(entry.second);
}

void RuntimeSettingsSnapshots::forget(const std::string& agent_id) {
  std::lock_guard lock(mutex_);
  entries_.erase(agent_id);
}

std::shared_ptr<IdleWait> IdleListeners::subscribe(const boost::asio::any_io_executor& executor, const Uuid& agent_id) {
  auto wait = std::make_shared<IdleWait>(executor, agent_id);
  std::lock_guard lock(mutex_);
  waits_.push_back(wait);
  return wait;
}

void IdleListeners::unsubscribe(const std::shared_ptr<IdleWait>& wait) {
  std::lock_guard lock(mutex_);
  std::erase(waits_, wait);
}

void IdleListeners::notify(const Uuid& agent_id) {
  std::lock_guard lock(mutex_);
  // A full channel makes try_send fail at once, so a slow waiter never blocks the notifier holding
  // the lock.
  for (const auto& w : waits_)
    if (w->agent_id == agent_id) (void)w->wakes.try_send(boost::system::error_code{});
}

}  // namespace wendro::daemon::agent
