// The request handlers of the agents and the session teams, past the sessions' own, then the
// agent documents', the models' and the projects' (daemon/startup/requests/handlers_projects.cpp) and the
// integrations' (daemon/startup/requests/handlers_integrations.cpp), added to the table in the order
// build_request_handlers keeps.

#include "daemon/startup/requests/handlers.hpp"

#include "daemon/agent/assistant/actions.hpp"
#include "daemon/agent/messaging/messages.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/agent/teams/teams.hpp"
#include "daemon/agent/manage/handlers.hpp"
#include "daemon/session_team/requests/requests.hpp"
#include "daemon/shell_commands/agent_shell.hpp"

namespace wendro::daemon {

void add_agent_and_feature_handlers(const std::shared_ptr<server::HandlerTable>& table, const RequestHandlerDeps& deps) {
  {
    auto agents = deps.agents ? deps.agents : std::make_shared<const agent::AgentServices>();
    agent::add_agent_handlers(*table, agents);
    agent::add_agent_manage_handlers(*table, agents);
    agent::add_agent_message_handlers(*table, agents);
    agent::add_agent_team_handlers(*table, agents);
    agent::add_assistant_action_handlers(*table, agents);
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
  add_document_and_project_handlers(*table, deps);
  add_integration_handlers(*table, deps);
}

}  // namespace wendro::daemon
