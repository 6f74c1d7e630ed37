#pragma once
// The GitHub request kinds, served on this node (a standalone daemon serves every account):
// account list edits inside the connection's turn, everything that reaches GitHub on the
// blocking pool.

#include <memory>

#include "daemon/forge/github_service.hpp"
#include "daemon/server/request_handlers.hpp"

namespace wendro::forge {

void add_github_handlers(daemon::server::HandlerTable& table, std::shared_ptr<GithubService> service);

}  // namespace wendro::forge
