#pragma once
// What each group of client requests reaches of the server state: the services objects the
// request handlers are built with, one builder a group (client_connections.cpp joins them).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemon/agent/agent_services.hpp"
#include "daemon/agent_config_files/agent_doc_requests.hpp"
#include "daemon/change_history/change_services.hpp"
#include "daemon/files/files_services.hpp"
#include "daemon/git/git_services.hpp"
#include "daemon/node_admin/node_admin_services.hpp"
#include "daemon/project/project_handlers.hpp"
#include "daemon/server/dispatch/forward.hpp"
#include "daemon/session_control/control_services.hpp"
#include "daemon/session_files/file_services.hpp"
#include "daemon/session_process/process_services.hpp"
#include "daemon/session_supervision/supervision_services.hpp"
#include "daemon/server/ws/client_session.hpp"
#include "daemon/startup/request_handlers.hpp"
#include "daemon/startup/server_state.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

std::shared_ptr<const session_supervision::SupervisionServices> supervision_services(const std::shared_ptr<ServerState>& state);

// The node's default session user, read from the configuration at each request.
std::function<std::optional<std::string>()> default_session_user_reader(const ServerState& state);

std::shared_ptr<const session_control::ControlServices> control_services(
    const std::shared_ptr<ServerState>& state, std::shared_ptr<const session_supervision::SupervisionServices> supervision,
    std::shared_ptr<const project::ProjectServices> projects, std::shared_ptr<server::PeerForwarder> cluster);

std::shared_ptr<const session_process::ProcessServices> process_services(const std::shared_ptr<ServerState>& state);

std::shared_ptr<const session_files::FileServices> file_services(const std::shared_ptr<ServerState>& state);

std::shared_ptr<const files::FilesServices> file_access_services(const std::shared_ptr<ServerState>& state);

std::shared_ptr<const node_admin::NodeAdminServices> node_admin_services(const std::shared_ptr<ServerState>& state,
                                                                         std::shared_ptr<server::PeerForwarder> cluster);

std::shared_ptr<const change_history::ChangeHistoryServices> change_history_services(
    const std::shared_ptr<ServerState>& state);

std::shared_ptr<const agent_config_files::AgentConfigServices> agent_config_services(const std::shared_ptr<ServerState>& state,
                                                                                     std::optional<Uuid> node_id);

std::shared_ptr<const project::ProjectServices> project_services(const std::shared_ptr<ServerState>& state,
                                                                 std::shared_ptr<const agent::AgentServices> agents);

std::shared_ptr<const git::GitServices> git_services(const std::shared_ptr<ServerState>& state,
                                                     std::shared_ptr<const project::ProjectServices> projects);

// Every service the request handlers are built with, from the builders above and the state
// (client_handler_deps.cpp).
RequestHandlerDeps request_handler_deps(const std::shared_ptr<ServerState>& state);

// The identity adjustments, the authorization gate, the redaction and the connection's reads of
// flags, sessions and claims (client_checks.cpp).
void install_client_checks(server::ClientSessionServices& svc, const std::shared_ptr<ServerState>& state);

}  // namespace wendro::daemon
