#pragma once
// The folder team: the one team of agent employees a node keeps for its folder projects (they
// have no organisation, so no company repository), stored under a fixed id, and its roster as
// one folder project sees it.

#include <optional>
#include <string>

#include "daemon/factory/company/roster.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/cluster/local_team.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

// "local-team", five zero bytes and a final 1.
Uuid folder_team_id();

// None when there is no row or it is marked removed.
Result<std::optional<LocalTeam>> folder_team(const FactoryEngine& engine);

// The employees of the folder team whose `repos` are empty or name the project (its trimmed
// name, ASCII case aside); `error` says why there are none when the roster cannot be read.
struct TeamRoster {
  std::vector<RosterEmployee> employees;
  std::optional<std::string> error;
};
TeamRoster folder_team_roster(const FactoryEngine& engine, const FactoryProject& project);

}  // namespace wendro::factory
