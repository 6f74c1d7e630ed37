/*
 * Loads the folder team's one stored record and works on it: the roster filtered down to a
 * project, the list of its files, one file's text and a save. Roster and role prompts live in the
 * same record, so saving one file means loading the whole team, changing a local copy and storing
 * it back. A stamp ties reading to saving: reading hands out the hash of the stored text, and a
 * save goes on only when the given stamp still matches. Role prompts are saved before the roster
 * that names them, because a roster naming an unwritten prompt is refused.
 */
#include "daemon/factory/company/folder_team.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/db/general/record_tables.hpp"
#include "daemon/factory/cards/cards.hpp"
#include "daemon/factory/company/role_prompts.hpp"
#include "daemon/factory/log.hpp"
#include "util/crypto/bytes.hpp"
#include "util/crypto/hash.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

Uuid folder_team_id() {
  // The stored row is looked up by this id, so different bytes would leave an existing team
  // unfound.
  return Uuid(std::array<std::uint8_t, 16>{'l', 'o', 'c', 'a', 'l', '-', 't', 'e', 'a', 'm', 0, 0, 0, 0, 0, 1});
}

Result<std::optional<LocalTeam>> folder_team(const FactoryEngine& engine) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  auto row = db::load_local_team(**db, folder_team_id().to_string());
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<LocalTeam>();
  auto team = rec::read<LocalTeam>(**row);
  if (!team) return std::unexpected(std::move(team.error()));
  // A removed team can still have its row; reading it as none makes listing, reading and saving
  // treat it like a team that was not started.
  if (team->removed) return std::optional<LocalTeam>();
  return std::optional<LocalTeam>(std::move(*team));
}

TeamRoster folder_team_roster(const FactoryEngine& engine, const FactoryProject& project) {
  TeamRoster out;
  auto team = folder_team(engine);
  if (!team) {
    out.error = "could not read the team roster: " + team.error().to_string();
    return out;
  }
  // Having no team is not a failure: the employees and `error` both stay empty.
  if (!*team) return out;
  auto roster = validate_company_roster((*team)->roster, std::nullopt);
  if (!roster) {
    out.error = roster.error().to_string();
    return out;
  }
  const std::string_view name = text::trim_unicode_space(project.name);
  // The whole entry must equal the project's name: for a project named ` Site ` the entry `site`
  // matches and `acme/site` does not.
  for (RosterEmployee& e : roster->employees)
    if (e.repos.empty() || std::ranges::any_of(e.repos, [&](const std::string& r) { return text::iequals_ascii(r, name); }))
      out.employees.push_back(std::move(e));
  return out;
}

std::vector<RosterEmployee> project_team_members(const FactoryEngine& engine, const FactoryProject& project) {
  if (project.removed || !std::holds_alternative<FactoryProjectSource::Folder>(project.source.v)) return {};
  // A roster that does not read ends as an empty list too, since `error` is not passed on.
  return folder_team_roster(engine, project).employees;
}

namespace {

using Ref = FactoryFileRef;

std::string stamp_of(std::string_view text) { return crypto::sha256_hex(crypto::as_bytes(text)); }

std::optional<std::string> stamp_of(const std::string* text) {
  if (!text) return std::nullopt;
  return stamp_of(*text);
}

// Either side may be none: no stored file and no given stamp is a new file and passes. A stored
// file without a given stamp, or a stamp for a file that is gone, is refused just like two
// different hashes.
Result<void> same_stamp(std::string_view path, const std::string* stored, const std::optional<std::string>& given) {
  if (stamp_of(stored) != given) return failf("{} changed since you opened it; reload it and edit again", path);
  return {};
}

FactoryFileEntry team_entry(std::string path, FactoryFileKind kind, bool exists, std::uint64_t bytes, FactoryFileSave save) {
  return FactoryFileEntry{Ref{Ref::LocalTeam{std::move(path)}}, kind, exists, bytes, save};
}

// A new roster for the team: checked, naming only prompts already written.
Result<void> take_roster(LocalTeam& team, std::string text) {
  // The checks all run before the first change to `team`, so a refused roster leaves its prompts
  // and text as they were.
  auto roster = validate_company_roster(text, std::nullopt);
  if (!roster) return std::unexpected(std::move(roster.error()).context("invalid folder team roster"));
  for (const RosterEmployee& e : roster->employees)
    if (!is_company_markdown_path(e.role))
      return failf("the role prompt of '{}' must be a .md path of plain segments, not '{}'", e.id, e.role);
  const std::vector<std::string> paths = role_prompt_paths(roster->employees);
  for (const std::string& path : paths)
    if (!team.roles.contains(path)) return failf("write the role prompt {} first, then name it in the roster", path);
  // The binary search needs `role_prompt_paths` to return sorted paths. Prompts the new roster
  // leaves out go here, even one just written and not yet named: with a.md and b.md stored and
  // only a.md named, b.md is erased.
  std::erase_if(team.roles, [&](const auto& role) { return !std::ranges::binary_search(paths, role.first); });
  team.roster = std::move(text);
  return {};
}

}  // namespace

Result<std::vector<FactoryFileEntry>> folder_team_files(const FactoryEngine& engine) {
  auto team = folder_team(engine);
  if (!team) return std::unexpected(std::move(team.error()));
  std::vector<FactoryFileEntry> out;
  if (!*team) {
    out.push_back(team_entry(std::string(kTeamRosterPath), FactoryFileKind::Roster, false, 0, FactoryFileSave::ReadOnly));
    return out;
  }
  out.push_back(team_entry(std::string(kTeamRosterPath), FactoryFileKind::Roster, true, (*team)->roster.size(), FactoryFileSave::Wendro));
  for (const auto& [path, text] : (*team)->roles)  // a map: in path order
    out.push_back(team_entry(path, FactoryFileKind::Role, true, text.size(), FactoryFileSave::Wendro));
  return out;
}

Result<std::optional<FolderTeamFile>> read_folder_team_file(const FactoryEngine& engine, std::string_view path) {
  auto team = folder_team(engine);
  if (!team) return std::unexpected(std::move(team.error()));
  if (!*team) return std::optional<FolderTeamFile>();
  const std::string* text = nullptr;
  if (path == kTeamRosterPath) {
    // Points into the loaded team, so the text is copied into the result before the team goes out
    // of scope.
    text = &(*team)->roster;
  } else if (auto at = (*team)->roles.find(std::string(path)); at != (*team)->roles.end()) {
    text = &at->second;
  }
  if (!text) return std::optional<FolderTeamFile>();
  return std::optional<FolderTeamFile>(FolderTeamFile{*text, stamp_of(*text)});
}

Result<std::string> save_folder_team_file(const FactoryEngine& engine, std::string_view path, const std::optional<std::string>& text,
                                          const std::optional<std::string>& stamp) {
  auto loaded = folder_team(engine);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return fail("start the folder team first");
  if (!text) return fail("the folder team's files cannot be deleted");
  // Changes go to this local copy and reach the store only at the end, so a refusal below leaves
  // the stored team untouched.
  LocalTeam team = std::move(**loaded);
  // The size checks, the stored text and so its next stamp use the normalised text, not what the
  // editor sent.
  std::string normal = normalize_file_text(*text);
  if (text::trim_unicode_space(normal).empty()) return failf("{} is empty", path);
  // Applies to role prompts as well, which must also keep to their own limit below.
  if (normal.size() > kMaxTeamRosterBytes) return failf("{} is longer than {} bytes", path, kMaxTeamRosterBytes);
  if (path != kTeamRosterPath) {
    if (!is_company_markdown_path(path)) return failf("a role prompt is a .md path of plain segments, not '{}'", path);
    if (normal.size() > kMaxRolePromptBytes) return failf("{} is longer than {} bytes", path, kMaxRolePromptBytes);
    const auto at = team.roles.find(std::string(path));
    if (auto same = same_stamp(path, at == team.roles.end() ? nullptr : &at->second, stamp); !same) return std::unexpected(std::move(same.error()));
    team.roles[std::string(path)] = std::move(normal);
  } else {
    if (auto same = same_stamp(path, &team.roster, stamp); !same) return std::unexpected(std::move(same.error()));
    if (auto taken = take_roster(team, std::move(normal)); !taken) return std::unexpected(std::move(taken.error()));
  }
  team.updated_at = next_stamp_after(team.updated_at);
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto saved = db::save_local_team(**db, rec::to_value(team)); !saved) return std::unexpected(std::move(saved.error()));
  // The board publisher rebuilds the snapshot and sends it when it changed; the factory's next
  // pass takes the new roster.
  engine.board_changed().notify();
  engine.wake_factory();
  factory_log().info("folder team file saved", {log::kv("path", std::string(path))});
  return std::string("Saved for every folder project");
}

}  // namespace wendro::factory
