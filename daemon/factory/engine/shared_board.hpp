#pragma once
// The projects a partner's node shares with this one, kept here as ordinary factory records
// marked with the share they came from: each board the share's home sends is merged in, and
// when the share ends its projects stop following the home.

#include <cstddef>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/project.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

// Stores the home's board view for the share `origin` names: its projects (never over a live
// project of this node's own), their boards and cards, each written only when it changed; what
// the view no longer lists is marked removed. The number of records written.
Result<std::size_t> merge_shared_board(const FactoryEngine& engine, const FactorySharedFrom& origin, const FactoryBoard& view);

// The share's projects become this node's own: run here, paused, in manual mode, with nothing
// held or claimed. The number of projects taken over.
Result<std::size_t> take_over_share_projects(const FactoryEngine& engine, const Uuid& share_id);

// The share's projects, boards and cards leave this node's board (marked removed). The number
// of records written.
Result<std::size_t> drop_shared_projects(const FactoryEngine& engine, const Uuid& share_id);

// A journal entry that came over a share's link, to this node's clients.
void publish_card_entry(const FactoryEngine& engine, const FactoryCardEntry& entry);

}  // namespace wendro::factory
