#pragma once
// A card dragged on the board: the move is turned into one outcome (reorder, move, start, stop,
// merge, send back, approve a plan, release a held card) by the board's decision table and
// carried out; the answer is a short text ("Moved", "Started", "Stopped", ...) or the refusal.

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/client_message/factory/factory_company.hpp"

#include "daemon/factory/runs/owner_actions.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxNoteBytes = 65536;

Result<OwnerAnswer> move_card_request(const FactoryEngine& engine, const client_message::MoveFactoryCard& request);

}  // namespace wendro::factory
