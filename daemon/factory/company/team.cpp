/*
 * Builds the company a scope stands for on this node, and supplies the files a new folder team
 * starts from. For a project scope, company_for_scope checks the project, loads the shared team,
 * validates its roster and keeps the employees that work in that project; the result goes into the
 * hub's roster cache, which is also where the fallback for an invalid roster comes from. An
 * organisation scope skips all this and returns its cached record.
 */
#include "daemon/factory/company/team.hpp"

#include "daemon/factory/company/folder_team.hpp"
#include "daemon/factory/company/org/org_roster.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using log::kv;

const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

// The lead has no `repos` and no `wake`, so by the rules in the text it works in every folder
// project and wakes on messages only. Its `role` has to match kLeadRole, the key
// team_starter_files stores the prompt under.
constexpr std::string_view kStarterRoster =
    "# Wendro team roster shared by every folder project. Each project runs its own\n"
    "# copy of every employee: agents, memory, messages and tasks stay in that\n"
    "# project. Edited from the Factory Settings tab (Team).\n"
    "#\n"
    "# repos: the folder projects an employee works in; empty means all of them.\n"
    "# autonomy: observe (messages and questions only), propose (tasks wait for the\n"
    "# owner's approval), act (tasks start at once on the project's board).\n"
    "# wake: \"every <n>m|h\" after the last turn, or a cron expression in the\n"
    "# project node's local time. Omit to wake on messages only.\n"
    "\n"
    "channel_hours = 24\n"
    "\n"
    "[[employee]]\n"
    "id = \"lead\"\n"
    "name = \"Lead\"\n"
    "role = \"roles/lead.md\"\n"
    "model = \"sonnet\"\n"
    "autonomy = \"propose\"\n"
    "daily_budget_usd = 1.0\n"
    "max_turns_per_day = 6\n";

constexpr std::string_view kLeadPrompt =
    "# Role: Lead\n"
    "\n"
    "You run the product work of this project: you decide what gets built next and\n"
    "keep it moving. The owner sets direction; you turn it into small tasks on the\n"
    "project's board.\n"
    "\n"
    "Read first: the project's README and the board Wendro lists in your brief.\n"
    "\n"
    "Each turn:\n"
    "1. Read messages and answers. Owner direction wins over your own plan.\n"
    "2. Answer the owner's questions about the project from the code and the board.\n"
    "3. Keep the board healthy: propose the next most valuable card when Ready is\n"
    "   short, a single reviewable change with a clear done condition. Prefer fixes\n"
    "   for real bugs over new features, and never file a duplicate of a card.\n"
    "4. When asked for status, answer in 3 lines: done, in flight, blocked.\n"
    "\n"
    "Ask the owner only for decisions: scope changes, money, anything public.\n";

}  // namespace

StarterTeam team_starter_files() { return {std::string(kStarterRoster), {{std::string(kLeadRole), std::string(kLeadPrompt)}}}; }

// Each refusal carries its own reason: a project that is absent or removed, one whose source is
// not a folder, or a folder that belongs to another node.
Result<FactoryProject> folder_team_project(const FactoryEngine& engine, const Uuid& project_id) {
  auto project = load_project(engine, project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  if (!*project || (*project)->removed) return failf("no factory project {}", project_id.to_string());
  const auto* folder = std::get_if<FactoryProjectSource::Folder>(&(*project)->source.v);
  if (!folder) return fail("only folder projects have a project team; a forge project's team is its organization's company");
  if (!engine.is_this_node(folder->node_id)) return fail("this request belongs on the project's runner node");
  return std::move(**project);
}

std::optional<CompanyConfig> company_for_scope(const FactoryEngine& engine, const CompanyScope& scope, bool /*refresh*/) {
  const auto* p = std::get_if<CompanyScope::Project>(&scope.v);
  // An organisation's company is the record its pass or the request read from its repository.
  if (!p) return cached_org_roster(engine, std::get<CompanyScope::Organization>(scope.v).account_id);
  auto project = folder_team_project(engine, p->project_id);
  if (!project) {
    company_log().debug("no team for this project here",
                        {kv("project_id", p->project_id.to_string()), kv("error", project.error().to_string())});
    return std::nullopt;
  }
  CompanyConfig config;
  config.scope = scope;
  config.company_id = p->project_id;
  // Trimmed here because the roster filter below compares this name with each entry of `repos`,
  // which is trimmed as well.
  config.repo = std::string(text::trim_unicode_space(project->name));
  auto team = folder_team(engine);
  // Three outcomes are kept apart: a team that could not be read sets config_error, no stored team
  // sets roster_missing, and a stored one is validated. In each case a config is still returned,
  // so callers have to look at `roster` before using it.
  if (!team) {
    config.config_error = team.error().to_string();
  } else if (!*team) {
    config.roster_missing = true;
  } else {
    // Set before validation, so the current prompts are there even when the roster beside them is
    // the older one.
    config.roles = (*team)->roles;
    auto roster = validate_company_roster((*team)->roster, std::nullopt);
    if (!roster) {
      // The last roster that loaded goes on serving beside the error.
      if (auto cached = company_hub(engine).cached_roster(config.company_id)) config.roster = cached->roster;
      config.config_error = roster.error().to_string();
    } else {
      // An empty `repos` keeps the employee everywhere. Otherwise one entry has to equal the
      // project's name, ignoring ASCII case and outer spaces: " Web " matches a project named
      // "web". If nobody matches, the roster is present but has no employees.
      std::erase_if(roster->employees, [&](const RosterEmployee& e) {
        return !e.repos.empty() &&
               std::ranges::none_of(e.repos, [&](const std::string& r) { return text::iequals_ascii(text::trim_unicode_space(r), config.repo); });
      });
      config.roster = std::move(*roster);
    }
  }
  config.project = std::move(*project);
  // Cached after the fallback has been filled in, so the older roster is stored again with the new
  // error and is still there if the next load fails validation too.
  company_hub(engine).cache_roster(config);
  return config;
}

}  // namespace wendro::factory
