#pragma once
// The rules a running item works under: the rules file as the project's mirror holds the
// item's default branch (never the item's own clone, whose branches its agent can move),
// layered over the node's defaults and under the project's own rules.

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/factory/rule_files.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// The text of `.wendro/factory/factory.toml` on `branch` of the project's mirror; none when the
// branch has no such file. Forge projects' mirrors are named by the item's repository.
boost::asio::awaitable<Result<std::optional<std::string>>> mirror_rules_text(const FactoryEngine& engine, const FactoryProject& project,
                                                                             std::string branch);

// Where the mirror of the item's project lies (a forge repository's, else the folder's), without
// making or fetching it.
Result<std::filesystem::path> item_mirror_path(const FactoryEngine& engine, const FactoryItem& item);

// The mirror of the item's project brought up to date: for a folder project the folder's
// branch taken in by the run's account, for a forge project the repository fetched with the
// account's credential (`credentials`; none: "this node keeps no forge credentials for the
// factory").
boost::asio::awaitable<Result<std::filesystem::path>> ensure_item_mirror(const FactoryEngine& engine, const FactoryItem& item,
                                                                         const Internal& internal,
                                                                         const ForgeCredentialLookup& credentials = {});

// "the item was never set up" without a recorded default branch.
boost::asio::awaitable<Result<RepoConfig>> item_project_rules(const FactoryEngine& engine, const FactoryItem& item, const Internal& internal);

}  // namespace wendro::factory
