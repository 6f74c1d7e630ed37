#include "daemon/session/identity/project_run_as.hpp"

namespace wendro::daemon::session {

std::optional<std::string> project_run_as_user(const db::ProjectRow& project, const std::optional<std::string>& node_key) {
  const auto& users = project.run_as_users;
  if (node_key)
    if (auto it = users.find(*node_key); it != users.end()) return it->second;
  if (auto it = users.find("*"); it != users.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> run_as_user_for_project(const Uuid& project_id, const std::optional<std::string>& node_key,
                                                   const ProjectLookup& find_project) {
  if (!find_project) return std::nullopt;
  auto project = find_project(project_id);
  if (!project) return std::nullopt;
  return project_run_as_user(*project, node_key);
}

std::optional<std::string> resolve_session_run_as_user(const std::optional<std::string>& fallback,
                                                     const std::optional<std::string>& node_key,
                                                     const ProjectLookup& find_project,
                                                     const std::optional<Uuid>& project_id) {
  if (!project_id) return fallback;
  if (auto account = run_as_user_for_project(*project_id, node_key, find_project)) return account;
  return fallback;
}

}  // namespace wendro::daemon::session
