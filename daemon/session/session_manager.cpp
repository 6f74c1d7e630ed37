#include "daemon/session/session_manager.hpp"

#include <mutex>

namespace wendro::daemon {

std::string session_node_name(const std::optional<std::string>& cluster_node_id) {
  return cluster_node_id && !cluster_node_id->empty() ? *cluster_node_id : "standalone";
}

std::vector<std::string> SessionManager::list_sessions() const {
  std::shared_lock lock(sessions_mutex_);
  std::vector<std::string> ids;
  ids.reserve(sessions_.size());
  for (const auto& [id, _] : sessions_) ids.push_back(id.to_string());
  return ids;
}

SessionManager::SessionHandle SessionManager::insert_session(SessionHandle session) {
  std::unique_lock lock(sessions_mutex_);
  auto& slot = sessions_[session->id()];
  std::swap(slot, session);
  return session;
}

SessionManager::SessionHandle SessionManager::find_session(const Uuid& id) const {
  std::shared_lock lock(sessions_mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

SessionManager::SessionHandle SessionManager::remove_session(const Uuid& id) {
  std::unique_lock lock(sessions_mutex_);
  auto node = sessions_.extract(id);
  return node ? std::move(node.mapped()) : nullptr;
}

std::size_t SessionManager::session_count() const {
  std::shared_lock lock(sessions_mutex_);
  return sessions_.size();
}

Result<void> SessionManager::send_pty_input(const Uuid& id, std::string bytes) const {
  auto session = find_session(id);
  if (!session) return failf("session {} not found", id.to_string());
  return session::send_terminal_input(*session, std::move(bytes));
}

void SessionManager::set_team_instructions(std::string team_id, TeamInstructions instructions) {
  std::unique_lock lock(teams_mutex_);
  team_instructions_.insert_or_assign(std::move(team_id), std::move(instructions));
}

std::optional<TeamInstructions> SessionManager::team_instructions(const std::string& team_id) const {
  std::shared_lock lock(teams_mutex_);
  auto it = team_instructions_.find(team_id);
  if (it == team_instructions_.end()) return std::nullopt;
  return it->second;
}

std::size_t SessionManager::team_instruction_count() const {
  std::shared_lock lock(teams_mutex_);
  return team_instructions_.size();
}

}  // namespace wendro::daemon
