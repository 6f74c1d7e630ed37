#pragma once
// The GitHub account service of this node, built from the server state, and its poller.

#include <filesystem>
#include <map>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/forge/github/service.hpp"
#include "daemon/forge/gitlab/service.hpp"
#include "daemon/forge/azure_devops/service.hpp"
#include "daemon/server/dispatch/dispatch.hpp"
#include "protocol/client_message/kind.hpp"

namespace wendro::daemon {

struct ServerState;

// None when the forge endpoints cannot be read (a test override that names no loopback
// address); the GitHub kinds are then not served, and the reason is logged.
std::shared_ptr<forge::GithubService> make_github_service(const std::shared_ptr<ServerState>& state,
                                                          const std::filesystem::path& config_path,
                                                          const std::filesystem::path& data_dir);

// None when the GitHub service is none (the forge endpoints could not be read); the GitLab
// kinds are then not served.
std::shared_ptr<forge::GitlabService> make_gitlab_service(const std::shared_ptr<ServerState>& state,
                                                          const std::filesystem::path& config_path);
// The same for Azure DevOps; az is looked for once, on the forge programs' search path.
std::shared_ptr<forge::AzureDevopsService> make_azure_devops_service(const std::shared_ptr<ServerState>& state,
                                                                     const std::filesystem::path& config_path);

// Starts the pollers of the account services the server state has (GitHub, GitLab, Azure DevOps).
void spawn_forge_pollers(const boost::asio::any_io_executor& loop, const ServerState& state);

// Joins each account service the server state has to the cluster, so its requests go to the
// node that serves their account, and puts its routed handlers in `replacing`.
void route_forge_requests_through_cluster(const ServerState& state, const std::shared_ptr<server::PeerForwarder>& forwarder,
                                          std::map<ClientMessageKind, server::RequestHandler>& replacing);

}  // namespace wendro::daemon
