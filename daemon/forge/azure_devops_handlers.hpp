#pragma once
// The Azure DevOps request kinds, served on this node (a standalone daemon serves every
// account): account list edits and everything that reaches Azure DevOps on the blocking pool.

#include <memory>

#include "daemon/forge/azure_devops_service.hpp"
#include "daemon/server/request_handlers.hpp"

namespace wendro::forge {

void add_azure_devops_handlers(daemon::server::HandlerTable& table, std::shared_ptr<AzureDevopsService> service);

}  // namespace wendro::forge
