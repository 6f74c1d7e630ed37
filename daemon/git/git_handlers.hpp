#pragma once
// Registers the git, worktree and clone requests of a project with the server core.

#include <memory>

#include "daemon/git/git_services.hpp"
#include "daemon/server/request_handlers.hpp"

namespace wendro::daemon::git {

void add_git_handlers(server::HandlerTable& table, std::shared_ptr<const GitServices> services);

}  // namespace wendro::daemon::git
