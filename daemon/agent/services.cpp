/*
 * Holds the agents' shared in-memory state behind one mutex, taken briefly by each table
 * operation. The async locks are handed out as shared pointers, so coroutines wait on them after
 * that mutex is released. A capture is known by its stop flag, and restart continuations depend on
 * whether a message or the restart scan reaches the agent first.
 */
#include "daemon/agent/services.hpp"

#include "daemon/agent/manage/tables.hpp"

namespace wendro::daemon::agent {

std::shared_ptr<AgentTables> make_agent_tables() { return std::make_shared<AgentTables>(); }
std::shared_ptr<ManageTables> make_manage_tables() { return std::make_shared<ManageTables>(); }

std::shared_ptr<AsyncMutex> AgentTables::cli_update_lock(const boost::asio::any_io_executor& executor) {
  std::lock_guard lock(mutex_);
  if (!cli_update_lock_) cli_update_lock_ = std::make_shared<AsyncMutex>(executor);
  return cli_update_lock_;
}

std::shared_ptr<AsyncMutex> AgentTables::run_lock(const boost::asio::any_io_executor& executor, const Uuid& agent_id) {
  std::lock_guard lock(mutex_);
  // The entry stays in the map, so later callers for this agent get the same mutex; the executor
  // matters only on the first call.
  auto& entry = run_locks_[agent_id];
  if (!entry) entry = std::make_shared<AsyncMutex>(executor);
  return entry;
}

std::optional<CaptureEntry> AgentTables::begin_capture(const Uuid& agent_id, const Uuid& session_id) {
  std::lock_guard lock(mutex_);
  auto found = captures_.find(agent_id);
  if (found != captures_.end()) {
    if (found->second.session_id == session_id && !found->second.stop->load()) return std::nullopt;
    // With session A being read, a call for session B raises A's flag and puts B's entry in its
    // place.
    found->second.stop->store(true);
  }
  CaptureEntry entry{.session_id = session_id};
  captures_.insert_or_assign(agent_id, entry);
  return entry;
}

bool AgentTables::abort_capture(const Uuid& agent_id) {
  std::lock_guard lock(mutex_);
  auto found = captures_.find(agent_id);
  if (found == captures_.end()) return false;
  found->second.stop->store(true);
  captures_.erase(found);
  return true;
}

void AgentTables::capture_ended(const Uuid& agent_id, const CaptureEntry& entry) {
  std::lock_guard lock(mutex_);
  auto found = captures_.find(agent_id);
  // Comparing flag pointers keeps a replaced capture that ends late from erasing its successor's
  // entry.
  if (found != captures_.end() && found->second.stop == entry.stop) captures_.erase(found);
}

bool AgentTables::add_restart_continuation(const Uuid& agent_id) {
  std::lock_guard lock(mutex_);
  if (messaged_before_scan_.contains(agent_id)) return false;
  restart_continuations_.insert(agent_id);
  return true;
}

void AgentTables::message_arrived(const Uuid& agent_id) {
  std::lock_guard lock(mutex_);
  restart_continuations_.erase(agent_id);
  // The scan may reach this agent later, so the message is remembered until then.
  if (!restart_scan_done_) messaged_before_scan_.insert(agent_id);
}

void AgentTables::restart_scan_done() {
  std::lock_guard lock(mutex_);
  restart_scan_done_ = true;
  // Once this set is cleared, add_restart_continuation refuses nobody, so the scan's additions
  // must come before this call.
  messaged_before_scan_.clear();
}

void AgentTables::remove_restart_continuation(const Uuid& agent_id) {
  std::lock_guard lock(mutex_);
  restart_continuations_.erase(agent_id);
}

bool AgentTables::take_restart_continuation(const Uuid& agent_id) {
  std::lock_guard lock(mutex_);
  return restart_continuations_.erase(agent_id) > 0;
}

bool AgentTables::restart_continuation_pending(const Uuid& agent_id) const {
  std::lock_guard lock(mutex_);
  return restart_continuations_.contains(agent_id);
}

}  // namespace wendro::daemon::agent
