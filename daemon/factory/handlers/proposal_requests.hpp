#pragma once
// The owner's approval of a card's proposal of a new project: the card, its proposal and its
// project are checked, and the project's factory account must be a GitHub account that works
// where the new repository would live. Creating the repository and carrying the proposal out
// take the factory's GitHub repository service.

#include <optional>
#include <string>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/node/client_identity.hpp"

namespace wendro::factory {

Result<std::string> approve_project_proposal(const FactoryEngine& engine, const Uuid& card_id,
                                             const std::optional<ClientIdentity>& person);

}  // namespace wendro::factory
