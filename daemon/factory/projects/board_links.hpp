#pragma once
// Whether a card stands on a board linked to a given forge repository: the test an issue or CI
// event of that repository passes before it touches the card.

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// True when the card's board is stored and not removed, and links `repo`'s account and a
// repository of the same name (ASCII case ignored); false for a folder source.
Result<bool> board_links_repo(const FactoryEngine& engine, const FactoryProjectSource& repo, const FactoryCard& card);

}  // namespace wendro::factory
