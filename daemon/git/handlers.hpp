#pragma once
// Registers the git, worktree and clone requests of a project with the server core.

#include <memory>

#include "daemon/git/services.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::daemon::git {

// The six history kinds (log, references, repositories, commit details and patch, reference
// operations) on this node: one reply each; any other kind answers the generic error.
boost::asio::awaitable<ServerMessage> serve_git_history(const GitServices& services, ClientMessage request);

void add_git_handlers(server::HandlerTable& table, std::shared_ptr<const GitServices> services);

}  // namespace wendro::daemon::git
