#pragma once
// The project wizard's look at a folder before its project is saved: prepared first when asked
// (a new repository with an empty first commit), then read as the node's default session user
// (the daemon's own account without one) with git: its branch, remote, uncommitted changes,
// whether it carries factory rules, and the commands its top level suggests. Forge
// repositories are read the same way on their mirror's default branch.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

boost::asio::awaitable<Result<FactoryDetected>> inspect_project_source(const FactoryEngine& engine, FactoryProjectSource source,
                                                                       std::optional<FactoryPrepare> prepare,
                                                                       std::optional<std::string> default_user,
                                                                       ForgeCredentialLookup credentials = {});

}  // namespace wendro::factory
