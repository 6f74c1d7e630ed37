#pragma once
// The company of a scope as this node runs it: for a folder project the folder team, whose one
// roster every folder project shares and each runs its own copy of; for an organisation the
// record last read from its company repository (org/org_roster).

#include <map>
#include <optional>
#include <string>

#include "daemon/factory/company/state.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "protocol/company/company.hpp"
#include "protocol/factory/project.hpp"

namespace wendro::factory {

inline constexpr std::string_view kLeadRole = "roles/lead.md";

// The starter roster of the folder team (one lead that wakes only when messaged) and its roles.
struct StarterTeam {
  std::string roster;
  std::map<std::string, std::string> roles;
};
StarterTeam team_starter_files();

// The folder project a project scope names, when this node runs it; otherwise why not.
Result<FactoryProject> folder_team_project(const FactoryEngine& engine, const Uuid& project_id);

// None when the scope has no company here (logged at DEBUG); the folder team as the project
// sees it otherwise, cached for the pass and the spend sums. An organisation's company is its
// cached record (none before the first read: read it with `load_roster` first). `refresh` is
// unused: the folder team is read from the store every time.
std::optional<CompanyConfig> company_for_scope(const FactoryEngine& engine, const CompanyScope& scope, bool refresh);

}  // namespace wendro::factory
