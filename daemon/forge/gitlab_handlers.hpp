#pragma once
// The GitLab request kinds, served on this node (a standalone daemon serves every account):
// account list edits and everything that reaches GitLab on the blocking pool.

#include <memory>

#include "daemon/forge/gitlab_service.hpp"
#include "daemon/server/request_handlers.hpp"

namespace wendro::forge {

void add_gitlab_handlers(daemon::server::HandlerTable& table, std::shared_ptr<GitlabService> service);

}  // namespace wendro::forge
