#pragma once
// `wendro factory board`, `goal` and `card add|edit|check|move|take|retry|release`.

#include "client/commands/factory.hpp"
#include "client/factory/requests.hpp"

namespace wendro::client {

Task<Result<void>> run_factory_board(const FactoryCommand::Board& command, factory::FactoryLink& link,
                                     const Console& console);
Task<Result<void>> run_factory_card_command(const FactoryCardCommand& command, factory::FactoryLink& link,
                                            const Console& console);

// Who `card take` holds a card for: the agent or session of the environment, else the owner.
FactoryHolder current_holder();

}  // namespace wendro::client
