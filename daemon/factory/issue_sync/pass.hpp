#pragma once
// The issue sync pass, at most every 60 s and at most 20 GitHub changes for all projects
// together: for each forge project whose GitHub account this node hosts, its main board linked
// to the repository's issues the first time, the claims of ended runs released, an issue opened
// for each card of a linked board that has none, and each card's column mirrored onto its issue
// as the "wendro: {column}" label. `forge_sync_step` runs the intake of each hosted GitHub
// account, the board sync and then this pass after each factory tick.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/project.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr int kIssueSyncBudget = 20;

// One project; `budget` is lowered by each change made on GitHub.
boost::asio::awaitable<Result<void>> sync_project_issues(const FactoryEngine& engine, const FactoryProject& project, Uuid account_id,
                                                         std::string repo, int& budget);

// The pass over every project; failures are logged.
boost::asio::awaitable<void> sync_issues(const FactoryEngine& engine);

// The claims of runs the owner just stopped, the intake, the board sync, then the issue sync
// pass; nothing while the forge sync is not bound.
boost::asio::awaitable<void> forge_sync_step(std::shared_ptr<FactoryEngine> engine);

}  // namespace wendro::factory
