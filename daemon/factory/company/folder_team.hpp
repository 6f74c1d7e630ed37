#pragma once
// The folder team: the one team of agent employees a node keeps for its folder projects (they
// have no organisation, so no company repository), stored under a fixed id, and its roster as
// one folder project sees it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/factory/company/roster.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/cluster/local_team.hpp"
#include "protocol/factory/files.hpp"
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

// The members of the project's team as its roster lists them: the folder team's employees who
// work in a folder project; none for a project without a team, or whose roster does not read,
// and none for a forge project (its organisation's roster is not read on this node, so its
// members cannot be written to from a run here).
std::vector<RosterEmployee> project_team_members(const FactoryEngine& engine, const FactoryProject& project);

// The folder team's files as the Files tab lists them: "company.toml" (the roster) first, then
// each role prompt in path order. Without a folder team the roster is listed as missing and
// read-only, and nothing else.
inline constexpr std::string_view kTeamRosterPath = "company.toml";
inline constexpr std::size_t kMaxTeamRosterBytes = 262144;
Result<std::vector<FactoryFileEntry>> folder_team_files(const FactoryEngine& engine);

// One folder team file with its version stamp (the SHA-256 of the stored text); none when
// there is no folder team or no such file.
struct FolderTeamFile {
  std::string text;
  std::string stamp;
};
Result<std::optional<FolderTeamFile>> read_folder_team_file(const FactoryEngine& engine, std::string_view path);

// Saves one folder team file: the roster (checked, and naming only role prompts already
// written; prompts it no longer names are dropped) or a role prompt. `stamp` is the stamp the
// editor read (none for a file it believes new); a file changed since is refused. Deleting is
// refused. On success the team is stored, the board publisher and the factory woken.
Result<std::string> save_folder_team_file(const FactoryEngine& engine, std::string_view path, const std::optional<std::string>& text,
                                          const std::optional<std::string>& stamp);

}  // namespace wendro::factory
