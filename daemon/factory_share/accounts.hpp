#pragma once
// The forge accounts a share covers, checked against the accounts this node's factory knows.

#include <vector>

#include "daemon/factory/engine/engine.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::factory_share {

// Sorted and without repeats; "{} is not a factory account of this cluster" names the first
// (smallest) unknown id.
Result<std::vector<Uuid>> resolve_share_accounts(const factory::FactoryEngine& engine, std::vector<Uuid> ids);

}  // namespace wendro::factory_share
