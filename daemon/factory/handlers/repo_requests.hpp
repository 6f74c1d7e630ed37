#pragma once
// The repositories a factory account may work on, for the project wizard: those of this node's
// latest snapshot of the account that lie inside what the account works in.

#include <string>
#include <vector>

#include "daemon/factory/handlers/requests.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

// Sorted by their lower-case forms. Refused: an unknown or browsing account, one hosted on
// another node, one without a snapshot here.
Result<std::vector<std::string>> list_factory_repos(const FactoryRequestServices& services, const Uuid& account_id);

}  // namespace wendro::factory
