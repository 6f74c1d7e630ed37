#include "daemon/factory/company/folder_team.hpp"

#include "daemon/db/general/record_tables.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

Uuid folder_team_id() {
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
  if (!*team) return out;
  auto roster = validate_company_roster((*team)->roster, std::nullopt);
  if (!roster) {
    out.error = roster.error().to_string();
    return out;
  }
  const std::string_view name = text::trim_unicode_space(project.name);
  for (RosterEmployee& e : roster->employees)
    if (e.repos.empty() || std::ranges::any_of(e.repos, [&](const std::string& r) { return text::iequals_ascii(r, name); }))
      out.employees.push_back(std::move(e));
  return out;
}

}  // namespace wendro::factory
