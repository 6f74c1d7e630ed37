#pragma once
// The client request handlers of this build, gathered from the features into one table.
// Kinds that have none are its computed `unserved()` list, each answered "not served".

#include <memory>
#include <optional>

#include <boost/asio/thread_pool.hpp>

#include "daemon/agent/agent_services.hpp"
#include "daemon/session_team/session_team_services.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/scheduler/scheduled_send_services.hpp"
#include "daemon/change_history/change_services.hpp"
#include "daemon/cluster_formation/formation_services.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/forge/github_service.hpp"
#include "daemon/forge/gitlab_service.hpp"
#include "daemon/forge/azure_devops_service.hpp"
#include "daemon/git/git_services.hpp"
#include "daemon/notes/notes_services.hpp"
#include "daemon/agent_config_files/agent_doc_requests.hpp"
#include "daemon/model_catalog/model_catalog.hpp"
#include "daemon/project/project_file_watch.hpp"
#include "daemon/project/project_handlers.hpp"
#include "daemon/server/connected_clients.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/node_admin/node_admin_services.hpp"
#include "daemon/node_update/artifact_downloads.hpp"
#include "daemon/node_update/self_update.hpp"
#include "daemon/reports/report_store.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session_streams/conn_streams.hpp"
#include "daemon/ssh/ssh_handlers.hpp"
#include "daemon/discovery/discover_nodes.hpp"
#include "daemon/watch_api/watch_services.hpp"
#include "daemon/session_control/control_services.hpp"
#include "daemon/session_supervision/supervision_services.hpp"
#include "daemon/files/files_services.hpp"
#include "daemon/session_files/file_services.hpp"
#include "daemon/session_process/process_services.hpp"
#include "daemon/shell_commands/agent_shell.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

// The `session_list` message: every session this node holds.
ServerMessage session_list_message(const SessionManager& sessions);

// What the handlers beyond the session manager use.
struct RequestHandlerDeps {
  db::DatabaseHandle db;
  boost::asio::thread_pool* blocking = nullptr;  // history snapshots and store reads
  std::shared_ptr<session_streams::StreamRegistry> streams = std::make_shared<session_streams::StreamRegistry>();
  std::shared_ptr<server::ConnectedClients> connected_clients = std::make_shared<server::ConnectedClients>();
  std::shared_ptr<const session_supervision::SupervisionServices> supervision;
  std::shared_ptr<const session_process::ProcessServices> process;  // adoption and restarts
  std::shared_ptr<const session_files::FileServices> files;          // staged uploads and session files
  std::shared_ptr<const files::FilesServices> file_access;  // project and node files, archives, search
  std::shared_ptr<const shell_commands::AgentShellServices> agent_shell;  // none: no agent is found
  std::shared_ptr<const change_history::ChangeHistoryServices> change_history;  // null: a node without one
  std::optional<Uuid> node_id;  // this node's cluster id: requests naming it are answered here
  std::shared_ptr<server::PeerForwarder> cluster;  // null: requests naming another node are refused
  std::shared_ptr<const agent::AgentServices> agents;  // null: never reached (tests list the kinds only)
  std::shared_ptr<const session_team::SessionTeamServices> session_teams;  // null: never reached
  std::shared_ptr<model_catalog::ModelCatalog> models;  // null: the built-in and no configured models
  std::shared_ptr<const agent_config_files::AgentConfigServices> agent_config;  // null: no database, every request refused
  std::shared_ptr<const node_update::NodeUpdateServices> node_update;
  std::shared_ptr<const node_update::DownloadServices> downloads;
  std::shared_ptr<const project::ProjectServices> projects;  // null: an empty table of its own
  std::shared_ptr<project::ProjectFileWatches> project_watches;  // null: a table of its own
  std::shared_ptr<const git::GitServices> git;               // null: git is not run
  std::shared_ptr<const notes::NotesServices> notes;         // null: the vault file kinds stay unserved
  std::shared_ptr<forge::GithubService> github;              // null: GitHub accounts are not served
  std::shared_ptr<forge::GitlabService> gitlab;              // null: GitLab accounts are not served
  std::shared_ptr<forge::AzureDevopsService> azure_devops;   // null: Azure DevOps accounts are not served
  std::shared_ptr<scheduler::Scheduler> scheduler;           // null: the task kinds stay unserved
  std::shared_ptr<const scheduler::ScheduledSendServices> scheduled_sends;  // null: unserved
  std::shared_ptr<const cluster_formation::FormationServices> formation;     // null: unserved
  std::shared_ptr<const watch_api::WatchServices> watch;  // null: watch tokens need the node database
  std::shared_ptr<const ssh::SshServices> ssh;  // null: SSH connections need the node database
  std::shared_ptr<const discovery::DiscoveryServices> discovery;  // null: the real places, no blocking pool
  std::shared_ptr<reports::ReportStore> reports;  // null: the report kinds are refused (no database)
};

// The second half of build_request_handlers (request_handlers_features.cpp): the agents' handlers
// (their messages run nested requests through `table`), then the projects', git's, the forges',
// the scheduler's and the other features'.
void add_agent_and_feature_handlers(const std::shared_ptr<server::HandlerTable>& table, const RequestHandlerDeps& deps);

// Handlers capture what they use; null services are never reached (tests list the kinds only).
std::shared_ptr<server::HandlerTable> build_request_handlers(
    std::shared_ptr<SessionManager> sessions, std::shared_ptr<const session_control::ControlServices> control = nullptr,
    std::shared_ptr<const node_admin::NodeAdminServices> node_admin = nullptr, RequestHandlerDeps deps = {});

}  // namespace wendro::daemon
