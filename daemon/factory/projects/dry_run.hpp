#pragma once
// A folder project's rules tried once on its untouched target branch: a scratch clone made by
// the project's account, the rules read from the target branch, `setup`, `check` and `test` run
// there as the account, the clone removed and the outcome stored on the project. The caller
// marks the project in flight; the dry run clears the mark as its last act.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

inline constexpr std::size_t kDryRunTailBytes = 4096;

boost::asio::awaitable<void> project_dry_run(std::shared_ptr<FactoryEngine> engine, FactoryProject project,
                                             ForgeCredentialLookup credentials = {});

}  // namespace wendro::factory
