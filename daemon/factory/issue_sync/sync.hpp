#pragma once
// The issue sync's work for one card on a forge project: the claim of a run let go when the
// run ends, in the comment's released form. Forge calls run on the blocking pool when one is
// given.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "daemon/forge/core/endpoints.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

struct ClaimRelease {
  Uuid card_id, run_id;
  std::uint64_t comment_id = 0;
  std::string reason = "released";  // or the run's end: "merged", "failed", "stopped"
};

// Nothing to do for a folder project or an account whose credential is not GitHub's; a
// comment a person deleted counts as released.
boost::asio::awaitable<Result<void>> release_card_claim(const FactoryProject& project, const ForgeCredentialLookup& credentials,
                                                        const forge::ForgeEndpoints& endpoints, ClaimRelease release,
                                                        boost::asio::thread_pool* blocking = nullptr);

// The board's link names the project's account and repository (letter case aside).
bool board_links_project_repo(const FactoryProject& project, const std::optional<FactoryProjectBoard>& board);

// A run filed from an issue of a linked board closes that issue with the comment; what cannot
// be read or closed is logged, never the caller's failure.
boost::asio::awaitable<void> close_run_issue(const FactoryEngine& engine, const FactoryForgeCredential& credential,
                                             const forge::ForgeEndpoints& endpoints, const FactoryItem& run, std::string comment,
                                             boost::asio::thread_pool* blocking = nullptr);

}  // namespace wendro::factory
