#pragma once
// One pass of the factory: each step's failure is logged and the pass goes on. This node's
// projects' rules are loaded (what the dispatcher reads of them), the dispatcher starts Ready
// cards, then each of this node's runs that moves now is marked in flight and handed to
// `start_step` (none: runs are not driven).

#include <functional>

#include "daemon/factory/engine/engine.hpp"

namespace wendro::factory {

void factory_tick(const FactoryEngine& engine, const std::function<void(const Uuid&)>& start_step = {});

}  // namespace wendro::factory
