#pragma once
// Which projects of this node are checkouts of a forge repository: the origin remote of each
// project's folder, read from git's own files, recognised as a GitHub or Azure DevOps address.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "protocol/project/project.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::git {

// "owner/name" of a remote address on GitHub's public host (https, ssh or user@host:path);
// none for another host or a path that is not exactly owner and name.
std::optional<std::string> github_remote_repo(std::string_view url);

// "organization/project/repository" of an Azure DevOps remote address: the service's https
// and ssh hosts and the older per-organization host; none for anything else.
std::optional<std::string> azure_devops_remote_repo(std::string_view url);

struct ProjectCheckout {
  Uuid project_id;
  std::filesystem::path folder;
};

// The projects whose folder is a checkout of a GitHub or Azure DevOps repository, in the order
// given; a folder outside a repository, without a remote or on another forge is left out
// (blocking).
std::vector<ProjectRepo> scan_project_repos(const std::vector<ProjectCheckout>& projects);

using ProjectRepoScan = std::function<std::vector<ProjectRepo>(const std::vector<ProjectCheckout>&)>;

// The "project_repos" answer naming `node_id`, the scan run on `blocking` (inline without a
// pool); a scan that fails answers `github_error` "failed to read project remotes: …".
boost::asio::awaitable<ServerMessage> serve_project_repos(std::vector<ProjectCheckout> projects, Uuid node_id,
                                                          boost::asio::thread_pool* blocking,
                                                          ProjectRepoScan scan = scan_project_repos);

}  // namespace wendro::daemon::git
