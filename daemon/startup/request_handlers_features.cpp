// The request handlers of the agents, the projects, git, the forges, the scheduler and the other
// features past the sessions' own, added to the table in the order build_request_handlers keeps.

#include "daemon/startup/request_handlers.hpp"

#include "daemon/agent/agent_messages.hpp"
#include "daemon/agent/agent_requests.hpp"
#include "daemon/agent/agent_teams.hpp"
#include "daemon/agent/manage_handlers.hpp"
#include "daemon/cluster_formation/formation_handlers.hpp"
#include "daemon/forge/azure_devops_handlers.hpp"
#include "daemon/forge/github_handlers.hpp"
#include "daemon/forge/gitlab_handlers.hpp"
#include "daemon/git/git_handlers.hpp"
#include "daemon/model_catalog/model_catalog_requests.hpp"
#include "daemon/notes/vault_requests.hpp"
#include "daemon/project/project_file_watch.hpp"
#include "daemon/reports/report_requests.hpp"
#include "daemon/scheduler/scheduled_send_requests.hpp"
#include "daemon/scheduler/task_requests.hpp"
#include "daemon/session_team/team_requests.hpp"
#include "daemon/watch_api/watch_token_requests.hpp"
#include "daemon/shell_commands/agent_shell.hpp"
#include "daemon/agent_config_files/agent_doc_requests.hpp"
#include "daemon/discovery/discover_nodes.hpp"
#include "daemon/ssh/ssh_handlers.hpp"

namespace wendro::daemon {

void add_agent_and_feature_handlers(const std::shared_ptr<server::HandlerTable>& table, const RequestHandlerDeps& deps) {
  {
    auto agents = deps.agents ? deps.agents : std::make_shared<const agent::AgentServices>();
    agent::add_agent_handlers(*table, agents);
    agent::add_agent_manage_handlers(*table, agents);
    agent::add_agent_message_handlers(*table, agents);
    agent::add_agent_team_handlers(*table, agents);
    // Agent messages run their nested requests (idle notices, team stops) through this table,
    // and a stopped agent's shell commands end with it.
    if (agents->messages) {
      agents->messages->serve_requests_with(table);
      if (deps.agent_shell)
        agents->messages->end_shells_with([shells = deps.agent_shell->registry](const Uuid& id) { shells->cancel_agent(id); });
    }
  }
  session_team::add_session_team_handlers(*table, deps.session_teams ? deps.session_teams : [] {
    auto own = std::make_shared<session_team::SessionTeamServices>();
    own->teams = std::make_shared<session_team::TeamStore>(boost::asio::system_executor());
    return std::shared_ptr<const session_team::SessionTeamServices>(std::move(own));
  }());
  agent_config_files::add_agent_doc_node_handlers(
      *table, deps.agent_config ? deps.agent_config : std::make_shared<const agent_config_files::AgentConfigServices>());
  model_catalog::add_model_catalog_handlers(
      *table, deps.models ? deps.models : std::make_shared<model_catalog::ModelCatalog>(config::ModelsSection{}),
      deps.node_id, deps.blocking, deps.cluster);
  auto projects = deps.projects ? deps.projects : [] {
    auto own = std::make_shared<project::ProjectServices>();
    own->projects = std::make_shared<std::map<std::string, db::ProjectRow>>();
    own->lock = std::make_shared<std::shared_mutex>();
    return std::shared_ptr<const project::ProjectServices>(std::move(own));
  }();
  project::add_project_handlers(*table, projects);
  project::add_project_watch_handlers(*table, projects,
                                      deps.project_watches ? deps.project_watches : std::make_shared<project::ProjectFileWatches>());
  git::add_git_handlers(*table, deps.git ? deps.git : std::make_shared<const git::GitServices>());
  if (deps.notes) notes::add_notes_handlers(*table, deps.notes, deps.cluster, deps.node_id);
  if (deps.github) forge::add_github_handlers(*table, deps.github);
  if (deps.gitlab) forge::add_gitlab_handlers(*table, deps.gitlab);
  if (deps.azure_devops) forge::add_azure_devops_handlers(*table, deps.azure_devops);
  scheduler::add_task_handlers(*table, deps.scheduler);
  scheduler::add_scheduled_send_handlers(*table, deps.scheduled_sends);
  if (deps.formation) cluster_formation::add_formation_handlers(*table, deps.formation);
  watch_api::add_watch_token_handlers(*table, deps.watch ? deps.watch : std::make_shared<const watch_api::WatchServices>());
  reports::add_report_handlers(*table, deps.reports);
  ssh::add_ssh_handlers(*table, deps.ssh ? deps.ssh : std::make_shared<const ssh::SshServices>());
  discovery::add_discovery_handlers(*table,
                                    deps.discovery ? deps.discovery : std::make_shared<const discovery::DiscoveryServices>());
}

}  // namespace wendro::daemon
