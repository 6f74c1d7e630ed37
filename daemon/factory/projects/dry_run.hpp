#pragma once
// A folder project's rules tried once on its untouched target branch: a scratch clone made by
// the project's account, the rules read from the target branch, `setup`, `check` and `test` run
// there as the account, the clone removed and the outcome stored on the project. The caller
// marks the project in flight; the dry run clears the mark as its last act.

#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

inline constexpr std::size_t kDryRunTailBytes = 4096;

// The OS account that does the project's factory work and the project's mirror, refreshed:
// a folder project's run-as account (a regular account of this node) with the folder's branch
// taken into its mirror, or a forge project's factory account with the forge repository fetched
// with the account's credential. `base` is the branch the mirror's work starts from.
struct PreparedMirror {
  std::string account;
  std::filesystem::path mirror;
  std::string base;
};
boost::asio::awaitable<Result<PreparedMirror>> prepare_project_mirror(const FactoryEngine& engine, const FactoryProject& project,
                                                                     const ForgeCredentialLookup& credentials);

boost::asio::awaitable<void> project_dry_run(std::shared_ptr<FactoryEngine> engine, FactoryProject project,
                                             ForgeCredentialLookup credentials = {});

}  // namespace wendro::factory
