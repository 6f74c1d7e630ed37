#pragma once
// A project's boards saved from a client: created, renamed, linked to the issues of a repository
// (through a GitHub account of the factory) or deleted with their cards (marked removed); the
// Main board, whose id is the project's, is never deleted.

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/board.hpp"

namespace wendro::factory {

// "Saved" or "Deleted".
Result<std::string> save_board_request(const FactoryEngine& engine, FactoryProjectBoard board);

}  // namespace wendro::factory
