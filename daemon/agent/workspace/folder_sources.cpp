/*
 * Turns database rows into what the choice of an agent's folder and account needs. An agent's
 * account is found by going from its row to its project id and from there to the project's
 * run_as_users, with the node's default at the end of the chain.
 */
#include "daemon/agent/workspace/folder_sources.hpp"

#include "daemon/db/agents/agents.hpp"
#include "protocol/layout/workspace_layout.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::agent {

ProjectFolder project_folder_of(const db::ProjectRow& project) {
  bool syncs = false;
  if (project.workspace_json) {
    // A project without workspace JSON, or with JSON that cannot be parsed, counts as not syncing.
    auto workspace = rec::read_text<ProjectWorkspace>(*project.workspace_json);
    syncs = workspace && workspace->sync;
  }
  return ProjectFolder{project.name, project.working_dir, project.node_id, syncs, project.run_as_users};
}

std::optional<std::string> project_run_as_user_on_node(const AgentServices& services, const std::optional<Uuid>& project_id) {
  if (project_id && services.project) {
    if (auto project = services.project(*project_id)) {
      const auto& users = project->run_as_users;
      if (services.this_node) {
        if (auto mine = users.find(*services.this_node); mine != users.end()) return mine->second;
      }
      if (auto every = users.find("*"); every != users.end()) return every->second;
    }
  }
  return services.default_run_as;
}

std::optional<std::string> agent_run_as_user(const AgentServices& services, const Uuid& agent_id) {
  std::optional<Uuid> project_id;
  if (services.db) {
    if (auto row = db::load_agent(*services.db, agent_id.to_string()); row && *row && (*row)->project_id) {
      // A project id that is not a valid UUID is treated like no project, which leads to the
      // node's default account.
      if (auto parsed = Uuid::parse(*(*row)->project_id)) project_id = *parsed;
    }
  }
  return project_run_as_user_on_node(services, project_id);
}

}  // namespace wendro::daemon::agent
