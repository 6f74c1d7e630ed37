#pragma once
// A card taken out of the factory's hands by a person, a terminal session or an agent, and
// given back. The factory never runs a held card. Both run on the card's project's runner node.

#include <functional>
#include <optional>
#include <vector>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/projects/daily_spend.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/node/client_identity.hpp"

namespace wendro::factory {

// "Held by {holder}" or "Already held", or the refusal.
Result<std::string> hold_card(const FactoryEngine& engine, const Uuid& card_id, const FactoryHolder& holder, bool takeover,
                              const std::optional<ClientIdentity>& person);

// The caller holds the engine's hold_lock. Takes the hold off the card and places it in `column` (the given rank, else its own when it
// stays, else after the column's last card) with the note; a card without a hold stores nothing.
Result<void> release_hold(const FactoryEngine& engine, FactoryCard card, FactoryColumn column,
                          const std::optional<std::string>& rank, const std::optional<std::string>& note,
                          const std::optional<ClientIdentity>& person);

// The tick's sweep over this node's cards: a hold a stale write dropped is put back, and a hold
// whose session or agent ended (after two minutes) is released to Ready or its column.
Result<void> sweep_holds(const FactoryEngine& engine);
// The same over the projects this node runs, when the caller has them. (The cards are read
// under the hold lock, never handed in: a hold or release between would be undone.)
Result<void> sweep_holds(const FactoryEngine& engine, const std::vector<FactoryProject>& local_projects);

// The release request: the request's column, else Ready for a card in progress, else its own.
Result<std::string> release_card_request(const FactoryEngine& engine, const Uuid& card_id,
                                         const std::optional<FactoryColumn>& column,
                                         const std::optional<ClientIdentity>& person);

// Whether the card's forge issue is claimed: by its hold, or by its run among `runs` while that
// run holds the claim comment it posted.
bool card_issue_claimed(const FactoryCard& card, const std::vector<StoredRun>& runs);

}  // namespace wendro::factory
