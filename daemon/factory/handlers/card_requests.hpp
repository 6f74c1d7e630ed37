#pragma once
// The one gate a whole card passes from outside the run machinery: created (in Backlog, Ready
// or Blocked, after its column's last card unless it names a rank), edited (its text and
// settings; column, rank, note, tier and the run's fields keep their stored values), moved to
// another board or source while nothing runs or holds it, or deleted (marked removed).

#include "daemon/factory/engine/engine.hpp"
#include "protocol/client_message/factory/factory_company.hpp"

namespace wendro::factory {

Result<FactoryCard> save_card(const FactoryEngine& engine, FactoryCard card, const std::optional<ClientIdentity>& actor);

// Each proposed card of an approved proposal saved as a new Ready card of the project's own
// board, by the proposing card's author, its dependencies on the cards filed before it; how many
// were filed (those filed before a failure stay).
Result<std::size_t> file_proposed_cards(const FactoryEngine& engine, const FactoryProjectProposal& proposal,
                                        const FactoryCard& proposing, const Uuid& project_id);

// "Saved", or "Deleted" for a card marked removed.
Result<std::string> save_card_request(const FactoryEngine& engine, const client_message::SaveFactoryCard& request);

}  // namespace wendro::factory
