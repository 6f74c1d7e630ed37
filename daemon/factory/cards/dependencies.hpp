#pragma once
// The cards a card waits on: a dependency list is accepted only when every card it names is
// stored and none of them waits, however far, on the card itself; a card moved to Ready takes
// the Backlog cards it waits on along.

#include <cstddef>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/card.hpp"

namespace wendro::factory {

Result<void> check_card_dependencies(const FactoryEngine& engine, const FactoryCard& card);

// Moves the unclaimed, unheld Backlog cards of the same project that the card waits on (and
// those they wait on) to Ready, each after the cards it waits on; how many moved.
Result<std::size_t> promote_waited_cards(const FactoryEngine& engine, const Uuid& card_id);

}  // namespace wendro::factory
