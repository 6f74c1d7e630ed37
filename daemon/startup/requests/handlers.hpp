#pragma once
// The client request handlers of this build, gathered from the features into one table.
// Kinds that have none are its computed `unserved()` list, each answered "not served".

#include <memory>
#include <optional>

#include "daemon/db/engine/database.hpp"
#include "util/uuid.hpp"

// The services are held by declaration: each file that builds or reads one includes its header.
namespace boost::asio {
class thread_pool;
}
namespace wendro {
struct ServerMessage;
}
namespace wendro::forge {
class AzureDevopsService;
class GithubService;
class GitlabService;
}  // namespace wendro::forge
namespace wendro::notes {
struct NotesServices;
}
namespace wendro::knowledge {
struct KnowledgeServices;
}
namespace wendro::factory {
struct FactoryRequestServices;
}
namespace wendro::daemon {
class SessionManager;
}
namespace wendro::daemon::agent {
struct AgentServices;
}
namespace wendro::daemon::agent_config_files {
struct AgentConfigServices;
}
namespace wendro::daemon::change_history {
struct ChangeHistoryServices;
}
namespace wendro::daemon::cluster_formation {
struct FormationServices;
}
namespace wendro::daemon::discovery {
struct DiscoveryServices;
}
namespace wendro::daemon::files {
struct FilesServices;
}
namespace wendro::daemon::git {
struct GitServices;
}
namespace wendro::daemon::model_catalog {
class ModelCatalog;
}
namespace wendro::daemon::node_admin {
struct NodeAdminServices;
}
namespace wendro::daemon::node_update {
struct DownloadServices;
struct NodeUpdateServices;
}  // namespace wendro::daemon::node_update
namespace wendro::daemon::project {
class ProjectFileWatches;
struct ProjectServices;
}  // namespace wendro::daemon::project
namespace wendro::daemon::plugins {
class PluginRegistry;
}
namespace wendro::daemon::time_tracking {
struct TimeServices;
}
namespace wendro::daemon::reports {
class ReportStore;
class ReportDelivery;
}
namespace wendro::daemon::scheduler {
class Scheduler;
struct ScheduledSendServices;
}  // namespace wendro::daemon::scheduler
namespace wendro::daemon::server {
class ConnectedClients;
class HandlerTable;
class PeerForwarder;
}  // namespace wendro::daemon::server
namespace wendro::daemon::session_control {
struct ControlServices;
}
namespace wendro::daemon::session_files {
struct FileServices;
}
namespace wendro::daemon::session_process {
struct ProcessServices;
}
namespace wendro::daemon::session_streams {
class StreamRegistry;
}
namespace wendro::daemon::session_supervision {
struct SupervisionServices;
}
namespace wendro::daemon::session_team {
struct SessionTeamServices;
}
namespace wendro::daemon::shell_commands {
struct AgentShellServices;
}
namespace wendro::daemon::ssh {
struct SshServices;
}
namespace wendro::daemon::usage {
struct UsageServices;
}
namespace wendro::daemon::watch_api {
struct WatchServices;
}
namespace wendro::daemon::voice {
struct VoiceServices;
}

namespace wendro::daemon {

// The `session_list` message: every session this node holds.
ServerMessage session_list_message(const SessionManager& sessions);

// What the handlers beyond the session manager use.
struct RequestHandlerDeps {
  // Out of line (daemon/startup/requests/handler_deps.cpp): the constructors and destructors of some thirty
  // members are compiled once, not in each file that builds or passes the record. A new
  // record has a stream registry and a client list of its own.
  RequestHandlerDeps();
  ~RequestHandlerDeps();
  RequestHandlerDeps(const RequestHandlerDeps&);
  RequestHandlerDeps(RequestHandlerDeps&&) noexcept;
  RequestHandlerDeps& operator=(const RequestHandlerDeps&);
  RequestHandlerDeps& operator=(RequestHandlerDeps&&) noexcept;

  db::DatabaseHandle db;
  boost::asio::thread_pool* blocking = nullptr;  // history snapshots and store reads
  std::shared_ptr<session_streams::StreamRegistry> streams;
  std::shared_ptr<server::ConnectedClients> connected_clients;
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
  std::shared_ptr<plugins::PluginRegistry> plugins;  // null: the plugin kinds are refused
  std::shared_ptr<reports::ReportStore> reports;  // null: the report kinds are refused (no database)
  std::shared_ptr<const reports::ReportDelivery> report_delivery;  // null: reports are not put into agents
  std::shared_ptr<const factory::FactoryRequestServices> factory;  // null: every factory kind answers that it has no store
  std::shared_ptr<const voice::VoiceServices> voice;  // null: the voice kinds stay unserved
  std::shared_ptr<const time_tracking::TimeServices> time_tracking;  // null: the time kinds stay unserved
  std::shared_ptr<const usage::UsageServices> usage;  // null: the usage kinds answer that there is no database
  std::shared_ptr<const knowledge::KnowledgeServices> knowledge;  // null: the knowledge kinds stay unserved
};

// The handlers of build_request_handlers after the sessions' (daemon/startup/requests/handlers_files.cpp): the
// node's and projects' files, client logs, supervision, agent shell commands, the notification
// feed and the change history.
void add_file_and_log_handlers(server::HandlerTable& table, const RequestHandlerDeps& deps);
// The second half of build_request_handlers (daemon/startup/requests/handlers_features.cpp): the agents' handlers
// (their messages run nested requests through `table`), then the projects', git's, the forges',
// the scheduler's and the other features'.
void add_agent_and_feature_handlers(const std::shared_ptr<server::HandlerTable>& table, const RequestHandlerDeps& deps);
// Its parts after the agents' and the session teams': the agent documents', the models' and the
// projects' (daemon/startup/requests/handlers_projects.cpp), then, last (daemon/startup/requests/handlers_integrations.cpp),
// git's, the notes', the forges', the scheduler's, cluster formation's, the watch tokens', the
// reports', SSH's and discovery's.
void add_document_and_project_handlers(server::HandlerTable& table, const RequestHandlerDeps& deps);
void add_integration_handlers(server::HandlerTable& table, const RequestHandlerDeps& deps);

// Handlers capture what they use; null services are never reached (tests list the kinds only).
std::shared_ptr<server::HandlerTable> build_request_handlers(
    std::shared_ptr<SessionManager> sessions, std::shared_ptr<const session_control::ControlServices> control = nullptr,
    std::shared_ptr<const node_admin::NodeAdminServices> node_admin = nullptr, RequestHandlerDeps deps = {});

}  // namespace wendro::daemon
