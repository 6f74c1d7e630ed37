#pragma once
// The claim a hold makes on its card's GitHub issue, so that another factory stays off the
// issue while someone works on it outside the factory, and the claim let go when the hold ends.
// Blocking: the hold and release requests run them off the event loop.

#include <cstdint>
#include <optional>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

inline constexpr int kHoldClaimChecks = 3;

struct HoldClaim {
  std::optional<std::uint64_t> comment_id;    // none: the hold makes no claim
  std::optional<std::uint64_t> opened_issue;  // the issue opened for a card that had none
};

// No claim for a board not linked to the project's repository or an account whose credential is
// not GitHub's. The claim stands when the oldest active claim on the issue is this account's;
// otherwise, or when GitHub never lists it, the posted comment is taken back and the hold fails.
Result<HoldClaim> claim_held_card(const FactoryEngine& engine, const FactoryProject& project, const FactoryCard& card, const Uuid& hold_id);

// Rewrites the hold's claim comment into its released form.
Result<void> release_hold_claim(const FactoryEngine& engine, const FactoryProject& project, const FactoryCard& card, const Uuid& hold_id,
                                std::uint64_t comment_id);

}  // namespace wendro::factory
