#pragma once
// The owner's notes for a run's worker, left through the team while the run works: they wait
// in the company state of the run's folder project and ride in front of the next turn the
// factory sends the run's agent (`with_owner_messages` puts them there); a turn that is not
// delivered gives them back.

#include <string>
#include <vector>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/item.hpp"

namespace wendro::factory {

// The notes waiting for the run, taken out of the state (none when its state does not read or
// cannot be saved, logged).
std::vector<std::string> take_owner_notes(const FactoryEngine& engine, const FactoryItem& item);
// Taken notes put back in front of any that arrived meanwhile.
void give_back_owner_notes(const FactoryEngine& engine, const FactoryItem& item, std::vector<std::string> notes);
// Notes just delivered to the run's worker go in its card's journal, one entry a note by the
// owner; a card that cannot be read is logged and nothing is recorded.
void journal_owner_notes(const FactoryEngine& engine, const FactoryItem& item, const std::vector<std::string>& notes);

}  // namespace wendro::factory
