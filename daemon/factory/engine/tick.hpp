#pragma once
// One pass of the factory: each step's failure is logged and the pass goes on. This node's
// projects' rules are loaded (what the dispatcher reads of them), then the dispatcher starts
// Ready cards. The steps that drive runs come with the run road.

#include "daemon/factory/engine/engine.hpp"

namespace wendro::factory {

void factory_tick(const FactoryEngine& engine);

}  // namespace wendro::factory
