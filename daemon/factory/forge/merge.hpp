#pragma once
// The forge side of an approved run's merge: the change request merged at exactly the head the
// factory pushed, once per head, and the forge's answer followed on later passes. Conflicts the
// forge reports, before or during the merge, send the run to conflict fixing. Blocking.

#include <cstdint>
#include <string>

#include "daemon/factory/forge/change_request.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "util/error.hpp"

namespace wendro::factory {

enum class ChangeStep : std::uint8_t {
  Wait,         // the forge has not finished; look again on a later pass
  Merged,       // the forge merged it (internal.merge_sha holds the merge commit when known)
  Abandoned,    // closed without a merge
  ConflictFix,  // the forge reports conflicts: the run's branch needs the target merged in
};

// The error, with its whole chain in lower case, mentions a conflict.
bool error_mentions_conflict(const Error& error);

// Reads the request: open waits (conflicts: fix), merged or closed ends the follow-up.
Result<ChangeStep> follow_pull_request(ChangeRequestForge& forge, const FactoryItem& item, Internal& internal);

// Sends the merge for `pushed_sha` unless one was already accepted for it, which is followed
// instead; sets `merge_sent_sha` and the item's detail when the forge accepts.
Result<ChangeStep> merge_pull_request(ChangeRequestForge& forge, FactoryItem& item, Internal& internal);

}  // namespace wendro::factory
