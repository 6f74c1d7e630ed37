#pragma once
// The two views the factory shows of itself: this node's snapshot (its runs and capacity) and
// the whole board clients draw (projects, boards, cards, the node snapshots, the settings).

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/board.hpp"

namespace wendro::factory {

Result<FactorySnapshot> node_snapshot(const FactoryEngine& engine);
// Removed projects, boards and cards are left out.
Result<FactoryBoard> factory_board_view(const FactoryEngine& engine);

}  // namespace wendro::factory
