#pragma once
// What each group of client requests reaches of the server state: the services objects the
// request handlers are built with, one builder a group (daemon/startup/clients/connections.cpp joins them).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/uuid.hpp"

// The services are named by declaration: each file that builds or calls one includes its header.
namespace wendro::daemon::agent {
struct AgentServices;
}
namespace wendro::daemon::agent_config_files {
struct AgentConfigServices;
}
namespace wendro::daemon::change_history {
struct ChangeHistoryServices;
}
namespace wendro::daemon::files {
struct FilesServices;
}
namespace wendro::daemon::git {
struct GitServices;
}
namespace wendro::daemon::node_admin {
struct NodeAdminServices;
}
namespace wendro::daemon::project {
struct ProjectServices;
}
namespace wendro::daemon::server {
class PeerForwarder;
struct ClientSessionServices;
struct DispatchServices;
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
namespace wendro::daemon::session_supervision {
struct SupervisionServices;
}

namespace wendro::daemon {

struct RequestHandlerDeps;
struct ServerState;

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
// (daemon/startup/requests/handler_deps.cpp).
RequestHandlerDeps request_handler_deps(const std::shared_ptr<ServerState>& state);

// The dispatcher's services: the request table of every group, routed through the cluster when
// there is one, with the watch API's kinds and the member file workers
// (daemon/startup/requests/dispatch_services.cpp).
std::shared_ptr<server::DispatchServices> dispatch_services(const std::shared_ptr<ServerState>& state, RequestHandlerDeps deps);

// The identity adjustments, the authorization gate, the redaction and the connection's reads of
// flags, sessions and claims (daemon/startup/clients/checks.cpp).
void install_client_checks(server::ClientSessionServices& svc, const std::shared_ptr<ServerState>& state);

}  // namespace wendro::daemon
