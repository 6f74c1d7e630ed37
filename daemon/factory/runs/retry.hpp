#pragma once
// Retry (and Allow larger, which also lifts the size limit) hands a run that waits on the owner
// or failed back to the factory: in place in its agent and clone when both are still there,
// else as the card's next run on the old branch where it can, closing the old run.

#include <optional>
#include <string>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/node/client_identity.hpp"

namespace wendro::factory {

// The caller holds the run's mark.
Result<std::string> retry_item(const FactoryEngine& engine, FactoryItem& item, Internal& internal, bool allow_larger,
                               const std::optional<ClientIdentity>& person);

}  // namespace wendro::factory
