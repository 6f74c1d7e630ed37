#pragma once
// What a stored run leaves in its card's journal (while the card journal is on): the agent's
// reply when the run leaves a code-writing state, the run's changes, and what the reply asks
// for: findings, parts and messages of its goal (with goals on) and ticks of the checklist.
// Every failure here is logged and skipped; the run is stored already.

#include <optional>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/item.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxGoalParts = 24;

void journal_saved_run(const FactoryEngine& engine, const std::optional<FactoryItem>& earlier, const FactoryItem& run);

}  // namespace wendro::factory
