#pragma once
// Saving a card from a client: a new card is placed after its column's last card, a stored one
// takes the client's text and settings and keeps what its run and the board decide (column,
// rank, claim, hold, run).

#include "daemon/factory/engine/engine.hpp"
#include "protocol/client_message/factory/factory_company.hpp"

namespace wendro::factory {

Result<std::string> save_card_request(const FactoryEngine& engine, const client_message::SaveFactoryCard& request);

}  // namespace wendro::factory
