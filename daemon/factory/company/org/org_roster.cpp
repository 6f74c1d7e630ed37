/*
 * Loads an organisation's company from its company repository and keeps the last record per engine
 * and account in a process-wide map. load_roster answers from that map while the record is fresh;
 * otherwise it reads roster and rules through a local mirror, validates them and stores the
 * outcome, failures included. The map's mutex is taken only inside the small non-coroutine
 * helpers, so it is never held across a co_await. The starter files are built from text alone.
 */
#include "daemon/factory/company/org/org_roster.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "daemon/factory/company/org/company_repo.hpp"
#include "daemon/factory/company/role_prompts.hpp"
#include "daemon/factory/company/roster.hpp"
#include "daemon/factory/forge/repositories.hpp"
#include "daemon/factory/mirror/forge_mirror.hpp"
#include "daemon/factory/rules/repo_config.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "util/log/log.hpp"

namespace wendro::factory {

namespace {

using log::kv;

const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

// Every line starts with `#`, so TOML reads the whole header as comments and the first key can
// follow directly.
constexpr std::string_view kStarterHeader =
    "# Wendro company roster. Wendro reads it from the default branch only, so an\n"
    "# employee can never change who works or what they may do. Owner-only file.\n"
    "#\n"
    "# autonomy: observe (messages and questions only), propose (tasks wait for the\n"
    "# owner's approval), act (tasks start at once as software factory items; the\n"
    "# factory still gates T2/T3 plans and the owner still merges).\n"
    "# wake: \"every <n>m|h\" after the last turn, or a cron expression in the\n"
    "# factory node's local time. Omit to wake on messages only.\n"
    "#\n"
    "# Edit employees in Wendro (Factory > Settings > Company), or edit this file on\n"
    "# the default branch and press Reload roster.\n";

// The organisation's name goes between this and kLeadPromptRest, so this one ends in a space and
// the other begins with a colon: `acme` gives "the product work of acme: you decide".
constexpr std::string_view kLeadPromptHead = "# Role: Lead\n\nYou run the product work of ";
constexpr std::string_view kLeadPromptRest =
    ": you decide what gets built next and keep\n"
    "it moving. The owner sets direction; you turn it into small tasks.\n"
    "\n"
    "Read first: the README of each repository you may read and the open issues\n"
    "Wendro lists in your brief (you have no `gh` access; do not ask for it).\n"
    "\n"
    "Each turn:\n"
    "1. Read messages and answers. Owner direction wins over your own plan.\n"
    "2. Check your tasks. A task waiting on the owner (review, plan approval) is\n"
    "   not yours to chase twice; mention it once in a message to `owner`.\n"
    "3. Keep 2-3 tasks in flight, never more. When fewer are running, propose the\n"
    "   next most valuable one: a single reviewable change with a clear done\n"
    "   condition. Prefer fixes for real bugs over new features.\n"
    "4. Once a day, send the owner a 3-line status: shipped, in flight, blocked.\n"
    "5. Work for a repository that does not exist yet goes in one\n"
    "   `propose_project` action with its first tasks, never as tasks on another\n"
    "   repository. Wendro creates the repository and its project once the owner\n"
    "   approves it.\n"
    "\n"
    "Ask the owner only for decisions: scope changes, money, anything public.\n";

// "company roster lock": the last record of each organisation's company, by account.
struct OrgRosterCache {
  std::mutex mutex;
  // The engine's address is part of the key, so two engines in one process keep separate records
  // for the same account. The pointer is only compared, never followed.
  std::map<std::pair<const FactoryEngine*, Uuid>, CompanyConfig> entries;
};
// Allocated once and never deleted, so a late caller during process exit still finds a live mutex
// and map.
OrgRosterCache& roster_cache() {
  static OrgRosterCache* cache = new OrgRosterCache();
  return *cache;
}

void store_roster(const FactoryEngine& engine, const CompanyConfig& config) {
  OrgRosterCache& cache = roster_cache();
  std::lock_guard hold(cache.mutex);
  cache.entries[{&engine, config.company_id}] = config;
}

// Puts a backslash before each quote and backslash: `a"b` becomes `"a\"b"`. The text must hold no
// line break, which would pass through as it is and which TOML does not allow in this kind of
// string.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// What a read of the repository brought back; a missing repository reads no files.
struct RepositoryRead {
  // A repository that does not exist is a good read, not an error; the fields below then stay
  // empty.
  bool missing = false;
  std::filesystem::path mirror;
  std::string branch;
  std::optional<std::string> roster;
  std::optional<std::string> rules;
};

// Asks whether the repository exists before touching the mirror, so one that was never created
// comes back as `missing` and not as a mirror error. Any other failed step ends the read, so
// roster and rules arrive together or not at all.
boost::asio::awaitable<Result<RepositoryRead>> read_company_repository(const FactoryEngine& engine, const OrgCompanyAccess& access,
                                                                       Uuid account_id, std::string repo) {
  if (!access.credential) co_return fail("this node keeps no forge credentials for the factory");
  auto credential = co_await access.credential(account_id);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  auto client = company_github_client(*credential, kNotGithubCompany);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // The lambda borrows `client` and `repo`, which live in this coroutine's frame until the await
  // is done.
  auto exists = co_await org_blocking(access, [&client, &repo] { return github_repo_exists(*client, repo); });
  if (!exists) co_return std::unexpected(Error(exists.error().error()));
  RepositoryRead out;
  if (!*exists) {
    out.missing = true;
    co_return out;
  }
  const std::filesystem::path factory_dir = engine.factory_dir();
  // Moves the credential away, so the client has to be built from it first.
  auto mirror = co_await ensure_mirror(factory_dir, std::move(*credential), repo);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  out.mirror = *mirror;
  auto branch = co_await default_branch(out.mirror);
  if (!branch) co_return std::unexpected(std::move(branch.error()));
  out.branch = std::move(*branch);
  const std::string roster_path(kRosterFile), rules_path(kCompanyRulesFile);
  auto roster = co_await read_branch_file(out.mirror, out.branch, roster_path);
  if (!roster) co_return std::unexpected(std::move(roster.error()));
  out.roster = std::move(*roster);
  auto rules = co_await read_branch_file(out.mirror, out.branch, rules_path);
  if (!rules) co_return std::unexpected(std::move(rules.error()));
  out.rules = std::move(*rules);
  co_return out;
}

// The role prompts of a roster that loaded, each path read once it has a file.
boost::asio::awaitable<void> read_role_prompts(CompanyConfig& config, const RepositoryRead& read) {
  // load_roster carries the previous prompts over; they are dropped here so that a prompt no
  // employee names any more does not linger.
  config.roles.clear();
  config.unshown_roles.clear();
  for (const RosterEmployee& e : config.roster->employees) {
    // A path ends up in `roles` when its text is usable and in `unshown_roles` when the read
    // failed or the text is too long. A path without a file is in neither.
    if (config.roles.contains(e.role) || config.unshown_roles.contains(e.role)) continue;
    auto text = co_await read_branch_file(read.mirror, read.branch, e.role);
    std::optional<std::string> why;
    if (!text) why = text.error().to_string();
    else if (!*text) continue;  // no file: a later employee naming it reads it again
    else if ((*text)->size() > kMaxRolePromptBytes) why = fmt::format("{} is longer than {} bytes", e.role, kMaxRolePromptBytes);
    // A bad prompt costs only itself: the path is marked and the loop goes on, so the roster still
    // counts as loaded. A text of exactly kMaxRolePromptBytes is accepted.
    if (why) {
      company_log().debug("role prompt not shown in the app", {kv("role", e.role), kv("error", *why)});
      config.unshown_roles.insert(e.role);
      continue;
    }
    config.roles[e.role] = std::move(**text);
  }
}

}  // namespace

std::vector<CompanyFile> company_starter_files(std::string_view org, const std::vector<std::string>& repos) {
  std::string list;
  // Repositories `a` and `b` give `"a", "b"`; no repositories give an empty TOML array below.
  for (const std::string& r : repos) list += (list.empty() ? "" : ", ") + toml_string(r);
  // The `role` path in this text must stay equal to kStarterLeadRole, the path the prompt is
  // returned under, or the lead would name a file that is not there.
  std::string roster = std::string(kStarterHeader) +
                       "\n"
                       "channel_hours = 24\n"
                       "\n"
                       "[[employee]]\n"
                       "id = \"lead\"\n"
                       "name = \"Lead\"\n"
                       "role = \"roles/company/lead.md\"\n"
                       "model = \"sonnet\"\n"
                       "wake = \"0 9 * * Mon-Fri\"\n"
                       "autonomy = \"propose\"\n"
                       "daily_budget_usd = 1.0\n"
                       "max_turns_per_day = 6\n"
                       "repos = [" + list + "]\n";
  std::string lead = std::string(kLeadPromptHead) + std::string(org) + std::string(kLeadPromptRest);
  return {{std::string(kRosterFile), std::move(roster)}, {std::string(kStarterLeadRole), std::move(lead)}};
}

Result<void> validate_org_rules(std::string_view text) { return check_rules_layer(text); }

// No file gives neither text nor error. A text that fails the check is still returned, with the
// reason beside it.
OrgRules org_rules_text(const std::optional<std::string>& text) {
  OrgRules out;
  if (!text) return out;
  out.text = *text;
  if (auto ok = validate_org_rules(*text); !ok) out.error = fmt::format("{}: {}", kCompanyRulesFile, ok.error().to_string());
  return out;
}

std::vector<Uuid> cached_org_companies(const FactoryEngine& engine) {
  OrgRosterCache& cache = roster_cache();
  std::lock_guard hold(cache.mutex);
  std::vector<Uuid> out;
  for (const auto& [key, config] : cache.entries)
    if (key.first == &engine) out.push_back(key.second);
  return out;
}

// Pays no heed to the record's age; only load_roster judges freshness.
std::optional<CompanyConfig> cached_org_roster(const FactoryEngine& engine, const Uuid& account_id) {
  OrgRosterCache& cache = roster_cache();
  std::lock_guard hold(cache.mutex);
  auto found = cache.entries.find({&engine, account_id});
  if (found == cache.entries.end()) return std::nullopt;
  return found->second;
}

// Gives none only when the account lookup finds no organisation. Every other outcome, a failed
// read included, is a stored record whose error fields say what went wrong.
boost::asio::awaitable<std::optional<CompanyConfig>> load_roster(const FactoryEngine& engine, Uuid account_id, bool refresh) {
  const OrgCompanyAccess access = org_company_access(engine);
  const auto now = org_steady_now(access);
  std::optional<CompanyConfig> previous = cached_org_roster(engine, account_id);
  // The age is cut to whole seconds: 599.9 s counts as 599 and is still fresh, 600 s is not. A
  // record that holds a failure stays fresh just as long, so a failing repository is not read
  // again on each call.
  if (previous && !refresh && std::chrono::duration_cast<std::chrono::seconds>(now - previous->loaded_at).count() <= kRosterFreshSeconds)
    co_return previous;
  auto account = github_company_account(access, account_id, kNotGithubCompany);
  if (!account || !account->org) co_return std::nullopt;

  CompanyConfig config;
  config.scope.v = CompanyScope::Organization{account_id};
  config.company_id = account_id;
  config.repo = company_repo_name(*account);
  // Only the content is carried over, for the failure branches below to fall back on. The errors
  // and `roster_missing` start unset, or an old failure would outlast a good read.
  if (previous) {
    config.roster = previous->roster;
    config.roles = previous->roles;
    config.unshown_roles = previous->unshown_roles;
    config.factory_toml = previous->factory_toml;
  }
  auto read = co_await read_company_repository(engine, access, account_id, config.repo);
  if (!read) {
    const std::string why = read.error().to_string();
    config.factory_toml_error = fmt::format("could not read {}: {}", kCompanyRulesFile, why);
    config.config_error = fmt::format("could not read {}: {}", kRosterFile, why);
  } else if (read->missing) {
    // A missing repository is a definite answer, so the carried content is cleared instead of kept
    // as after a failed read.
    config.factory_toml.reset();
    config.roster.reset();
    config.roles.clear();
    config.unshown_roles.clear();
    config.roster_missing = true;
  } else {
    // Rules and roster are judged apart: a rules file that does not load leaves the roster usable,
    // and the other way round.
    OrgRules rules = org_rules_text(read->rules);
    config.factory_toml = std::move(rules.text);
    config.factory_toml_error = std::move(rules.error);
    if (!read->roster) {
      config.roster.reset();
      config.roles.clear();
      config.unshown_roles.clear();
      config.roster_missing = true;
    } else if (auto roster = validate_company_roster(*read->roster, *account->org); !roster) {
      // The carried roster and prompts stay in place beside the error.
      config.config_error = roster.error().to_string();
    } else {
      // Must be set before read_role_prompts, which walks config.roster.
      config.roster = std::move(*roster);
      co_await read_role_prompts(config, *read);
    }
  }
  // Stamped after the reads, so the time they took does not count towards the record's age.
  config.loaded_at = org_steady_now(access);
  store_roster(engine, config);
  co_return config;
}

}  // namespace wendro::factory
