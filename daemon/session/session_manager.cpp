#include "daemon/session/session_manager.hpp"

#include <mutex>

namespace wendro::daemon {

std::string session_node_name(const std::optional<std::string>& cluster_node_id) {
  return cluster_node_id && !cluster_node_id->empty() ? *cluster_node_id : "standalone";
}

std::vector<std::string> SessionManager::list_sessions() const { return {}; }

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
