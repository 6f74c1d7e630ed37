#pragma once
// The goal section of a card's brief for its agent: the capsule of the goal the card belongs to
// (the goal, its acceptance checks, what its runs found, its other parts) and, when asked for,
// a digest of the project's other goals and finished work and the ledger lines the agent may end
// with (findings, parts, and messages to the colleagues on the project's company roster).
// Nothing while goals are off.

#include <optional>
#include <string>

#include "daemon/factory/company/roster.hpp"
#include "daemon/factory/engine/engine.hpp"

namespace wendro::factory {

// None when goals are off, the card is gone or there is nothing to say. A failed read is logged
// (WARN "could not read a card's goal for its brief") and gives none: a brief never fails on it.
// The ledger lines a run's final message may carry, with the Message line naming the team's
// members a message can reach (a name a `Message:` line cannot carry is not offered).
std::string colleague_message_rules(const std::vector<RosterEmployee>& members);

std::optional<std::string> card_brief(const FactoryEngine& engine, const Uuid& card_id, bool with_project);

}  // namespace wendro::factory
