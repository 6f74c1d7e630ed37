#pragma once
// db/projects: one row per project; deleting a project takes its sessions with it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

struct ProjectRow {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string working_dir;
  Timestamp created_at;
  std::optional<Timestamp> last_active;
  std::optional<std::string> node_id;
  std::map<std::string, std::string> run_as_users;
  Timestamp updated_at;
  std::optional<std::string> default_shell;
  std::optional<std::string> repo_link_json;  // ProjectRepoLink
  std::optional<std::string> workspace_json;  // ProjectWorkspace; none: the default settings

  bool operator==(const ProjectRow&) const = default;
};

// Inserts or updates the row in place.
Result<void> save_project(Database& db, const ProjectRow& project);
Result<std::vector<ProjectRow>> load_projects(Database& db);
// Moves the project's last activity time alone: a rename stored in between is kept.
Result<void> save_project_last_active(Database& db, std::string_view id, Timestamp last_active);
// The project's sessions and the project, in one transaction.
Result<void> delete_project_cascade(Database& db, std::string_view id);
Result<std::vector<std::string>> session_ids_for_project(Database& db, std::string_view id);

}  // namespace wendro::db
