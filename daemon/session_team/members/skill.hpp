#pragma once
// The files through which a team member's agent program learns it is in a team: the team
// snapshot `team.json`, the skill `wendro-team` (SKILL.md, coordinator.md) in the skill folder of
// the member's agent program and, for Claude Code members, a project settings file that allows
// the client's team commands and installs its Stop hook.
//
// The skill files and the settings are managed files: every write records the SHA-256 of what
// was written in a sidecar under the per-project folder, and a later write replaces a file only
// while it still matches that record. A copy a user edited, or a file that was there before,
// is left alone. Copies the former product left under `zaph-team` go when still unchanged.
// Every path stays inside the member's working folder (the managed scope).

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "daemon/session/neighbours.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_team {

// The SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string managed_file_digest(std::string_view bytes);

// `<root>/<folder>/<path below root>` with ".sha256" appended; a path outside root gives only
// its final component. Fails with "sidecar path has no file name".
Result<std::filesystem::path> sidecar_path(const std::filesystem::path& root, const std::filesystem::path& path,
                                           std::string_view folder);

// Writes `content` to `path` and its digest to the sidecar under `folder`, unless the file on
// disk no longer matches its recorded digest (then a warning, and success without writing).
Result<void> write_managed_file(const std::filesystem::path& root, const std::filesystem::path& path,
                                std::string_view content, std::string_view folder);

struct TeamSkillPlace {
  std::string folder;             // the per-project folder: ".wendro", or ".zaph" in the former layout
  std::filesystem::path cli;      // the client program the Stop hook runs
};

// Lays down the snapshot, the skill and (Claude Code members) the settings, then removes
// unchanged legacy copies. The first failure of the three writes ends it; the legacy clean-up
// never fails it.
Result<void> materialise_team_skill(const std::filesystem::path& working_dir, const session::TeamMembership& team,
                                    const Uuid& session_id, const std::map<std::string, std::string>& env,
                                    const TeamSkillPlace& place);

// The settings file's text for a client program at `cli` (pretty JSON, keys in order).
std::string claude_team_settings(const std::filesystem::path& cli);

}  // namespace wendro::daemon::session_team
