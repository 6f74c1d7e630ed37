#pragma once
// Finished cards get a summary once per stay in Done (the tick writes them while the card
// journal is on): the card's title, its parts, and what the journal of the card and its parts
// found and changed. A run riskier than its card says raises the card's tier.

#include <set>
#include <vector>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

// The journal entries of the goal, then those of each of its parts.
Result<std::vector<FactoryCardEntry>> goal_journal(const FactoryEngine& engine, const FactoryCard& goal,
                                                   const std::vector<FactoryCard>& cards);

// Every Done card of the projects without a summary gets one; stops at the first error.
Result<void> summarize_done_cards(const FactoryEngine& engine, const std::set<Uuid>& project_ids);

// The tick's pass over this node's projects, only after a card was stored in Done without a
// summary; a failure is logged and tried again next pass.
void summarize_local_done_cards(const FactoryEngine& engine, const std::vector<FactoryProject>& projects);

// Never lowers a tier; nothing while the card journal is off.
Result<void> raise_card_tier(const FactoryEngine& engine, const Uuid& card_id, FactoryTier tier);

}  // namespace wendro::factory
