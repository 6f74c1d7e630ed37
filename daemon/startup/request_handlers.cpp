#include "daemon/model_catalog/model_catalog_requests.hpp"
#include "daemon/startup/request_handlers.hpp"

#include "daemon/agent/agent_messages.hpp"
#include "daemon/agent/agent_requests.hpp"
#include "daemon/session_team/team_requests.hpp"
#include "daemon/agent/manage_handlers.hpp"
#include "daemon/agent/agent_teams.hpp"
#include "daemon/change_history/change_requests.hpp"
#include "daemon/cluster_formation/formation_handlers.hpp"
#include "daemon/files/file_handlers.hpp"
#include "daemon/forge/github_handlers.hpp"
#include "daemon/forge/gitlab_handlers.hpp"
#include "daemon/forge/azure_devops_handlers.hpp"
#include "daemon/git/git_handlers.hpp"
#include "daemon/notes/vault_requests.hpp"
#include "daemon/notification_feed/notification_feed.hpp"
#include "daemon/reports/report_requests.hpp"
#include "daemon/client_logs/client_log_requests.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/node_admin/node_admin_handlers.hpp"
#include "daemon/watch_api/watch_token_requests.hpp"
#include "daemon/node_update/node_update_handlers.hpp"
#include "daemon/project/project_file_watch.hpp"
#include "daemon/scheduler/scheduled_send_requests.hpp"
#include "daemon/scheduler/task_requests.hpp"
#include "daemon/session_history/history_requests.hpp"
#include "daemon/session_streams/stream_handlers.hpp"
#include "daemon/session_control/control_handlers.hpp"
#include "daemon/session_supervision/supervision_handlers.hpp"
#include "daemon/session_files/file_requests.hpp"
#include "daemon/session_process/process_handlers.hpp"
#include "daemon/shell_commands/shell_handlers.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;
using server::RequestContext;

ServerMessage session_list_message(const SessionManager& sessions) {
  return ServerMessage::make(server_message::SessionList{sessions.list_session_infos()});
}

namespace {

// Both history kinds: answered in the session's order with its output, so that the delivery
// knows what the client already holds.
void add_history_handlers(server::HandlerTable& table, std::shared_ptr<SessionManager> sessions,
                          const RequestHandlerDeps& deps) {
  auto handler = [sessions, deps](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    if (!deps.blocking) co_return fail("session history is not served on this node: it has no blocking pool");
    session_history::HistoryContext history{*sessions, deps.db, *deps.blocking};
    std::vector<ServerMessage> replies;
    if (const auto* page = request.get<client_message::GetSessionHistoryPage>()) {
      replies = co_await session_history::get_session_history_page(history, *page);
    } else {
      replies = co_await session_history::get_session_history(history, *request.get<client_message::GetSessionHistory>());
    }
    co_return session_streams::send_history_replies(ctx.out, *deps.streams, ctx.connection_id, replies);
  };
  for (auto kind : {ClientMessageKind::GetSessionHistory, ClientMessageKind::GetSessionHistoryPage})
    table.add(kind, handler);
}

}  // namespace

std::shared_ptr<server::HandlerTable> build_request_handlers(
    std::shared_ptr<SessionManager> sessions, std::shared_ptr<const session_control::ControlServices> control,
    std::shared_ptr<const node_admin::NodeAdminServices> node_admin, RequestHandlerDeps deps) {
  auto table = std::make_shared<server::HandlerTable>();
  session_control::add_session_control_handlers(*table, std::move(control));
  node_admin::add_node_admin_handlers(*table, std::move(node_admin));
  node_update::add_node_update_handlers(*table, deps.node_update, deps.downloads);
  table->on<ClientMessageKind::ListSessions>([sessions](RequestContext) { return session_list_message(*sessions); });
  session_streams::add_stream_handlers(*table, sessions, deps.streams);
  add_history_handlers(*table, sessions, deps);
  session_process::add_session_process_handlers(*table, deps.process);
  session_files::add_session_file_handlers(*table, deps.files);
  files::add_file_handlers(*table, deps.file_access ? deps.file_access : std::make_shared<const files::FilesServices>());
  server::add_client_log_handlers(*table, deps.connected_clients, deps.node_id, deps.cluster);
  session_supervision::add_supervision_handlers(*table, deps.supervision);
  shell_commands::add_agent_shell_handlers(
      *table, deps.agent_shell ? deps.agent_shell : std::make_shared<const shell_commands::AgentShellServices>());
  notification_feed::add_notification_feed_handlers(
      *table, std::make_shared<const notification_feed::NotificationFeedServices>(
                  notification_feed::NotificationFeedServices{deps.db, deps.connected_clients, deps.blocking}));
  change_history::add_change_history_handlers(
      *table, deps.change_history ? deps.change_history : std::make_shared<const change_history::ChangeHistoryServices>());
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
  return table;
}

}  // namespace wendro::daemon
