#pragma once
// A run's pull request followed to its end on any forge: still open changes nothing, closed
// without a merge abandons the run, and a merge is recorded on the run (when, the commit, the
// files it changed, the sampling audit) and closes the card's issue with the pull request's
// number.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// Whether the sampling audit takes this low-risk merge: about one in twenty, by the item's id.
bool sampled_for_audit(const FactoryItem& item);

// None while the pull request is open (a GitHub pull request the account's published snapshot
// still lists is open without asking GitHub, unless the factory sent its merge for the pushed
// head), `abandoned` when it was closed unmerged,
// `merged` once merged; the caller stores the item and moves it to that state. An error leaves
// the item where it is for a later pass (`merged_at` and `audit` may already be set).
boost::asio::awaitable<Result<std::optional<FactoryState>>> follow_merged_pull(const FactoryEngine& engine, FactoryItem& item,
                                                                              Internal& internal);

}  // namespace wendro::factory
