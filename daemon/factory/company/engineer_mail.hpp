#pragma once
// Messages the factory's engineers leave for colleagues (`Message:` lines of a run's reply, which
// saving the run queues on the engine): each tick delivers the queue to the company board of
// the run's project team. A message reaches only a member of that team's roster: one for a
// name the roster does not hold, or for a project without a team on this node, is dropped.

#include "daemon/factory/engine/engine.hpp"

namespace wendro::factory {

inline constexpr std::string_view kEveryColleague = "*";

// Takes the whole queue; wakes the loop when it held anything.
void deliver_engineer_messages(const FactoryEngine& engine);

}  // namespace wendro::factory
