#pragma once
// An approved plan that lists subtasks turns the run's card into a goal: each subtask becomes a
// part card (its parent the card, its dependencies the parts made for the subtasks it names);
// a goal without acceptance checks takes the plan's (with the card journal on).

#include <optional>
#include <string>
#include <vector>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/item.hpp"

namespace wendro::factory {

// None: nothing to split; else "Split into {n} subtask cards; this card is done when they are."
Result<std::optional<std::string>> split_plan(const FactoryEngine& engine, const FactoryItem& run);

}  // namespace wendro::factory
