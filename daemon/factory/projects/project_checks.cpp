/*
 * Checks and normalises a project's settings before they are stored, and builds new project
 * records. A change runs from `patch_project`, which only merges fields, to `check_project`, which
 * judges the merged result and rewrites parts of it into their stored form. Questions about a
 * node's accounts are answered through callbacks, so nothing here looks at the system itself. The
 * two account checks compare with the stored project and let an unchanged setting pass without
 * asking whether the account exists.
 */
#include "daemon/factory/projects/project_checks.hpp"

#include <fmt/format.h>

#include "daemon/factory/risk/risk_rules.hpp"
#include "daemon/factory/rules/repo_config.hpp"
#include "protocol/factory/factory_names.hpp"
#include "util/text/ascii.hpp"
#include "util/text/names.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

constexpr std::string_view kDefaultFactoryUser = "wendro-factory";

// Accepts `/srv` and drive paths such as `C:\src` or `C:/src`. `C:src` is not absolute, because it
// depends on the drive's current folder.
bool is_absolute_path(std::string_view p) {
  return p.starts_with('/') || (p.size() >= 3 && p[1] == ':' && (p[2] == '/' || p[2] == '\\'));
}

// Compares whole parts, split at either slash: `a/../b` is refused because one part is "..", while
// `a..b/c` passes. A leading backslash is refused separately, since `is_absolute_path` does not
// count it.
bool relative_inside(std::string_view subdir) {
  if (subdir.empty() || is_absolute_path(subdir) || subdir.starts_with('\\')) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t sep = subdir.find_first_of("/\\", start);
    if (subdir.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start) == "..") return false;
    if (sep == std::string_view::npos) return true;
    start = sep + 1;
  }
}

std::string name_after_last_slash(std::string_view repo) {
  const std::size_t slash = repo.rfind('/');
  return std::string(slash == std::string_view::npos ? repo : repo.substr(slash + 1));
}

bool is_folder(const FactoryProject& p) { return std::holds_alternative<FactoryProjectSource::Folder>(p.source.v); }

// An empty text after trimming is none; a text over the limit fails.
Result<void> settle_rules_text(std::optional<std::string>& text) {
  if (!text) return {};
  // The size is measured before trimming, so a text of nothing but blanks still fails when it is
  // over the limit.
  if (text->size() > kMaxProjectRulesBytes) return fail("the project's rules are larger than 64 KiB");
  if (text::trim_unicode_space(*text).empty()) text.reset();
  return {};
}

}  // namespace

// Stricter than git itself, so that a name keeps one meaning on a command line: a leading "-"
// could be read as an option, and ".." is git's range syntax. `release/1.2` passes, while `-x`,
// `a..b` and `main/` do not.
bool is_plain_git_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  if (name.starts_with('.') || name.starts_with('-') || name.starts_with('/')) return false;
  if (name.ends_with('.') || name.ends_with('/') || name.find("..") != std::string_view::npos) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' ||
          c == '_'))
      return false;
  return true;
}

// Missing and blank names both come back as none, which is how a patch clears the ops user. Any
// other name comes back trimmed, or as an error. The root test ignores letter case and comes
// before the character test, so "ROOT" gets the message that explains the refusal.
Result<std::optional<std::string>> check_ops_user(const std::optional<std::string>& ops_user) {
  if (!ops_user) return std::optional<std::string>();
  const std::string_view name = text::trim_unicode_space(*ops_user);
  if (name.empty()) return std::optional<std::string>();
  if (text::iequals_ascii(name, "root")) return fail("owner-step scripts never run as root; pick a regular account such as a deploy user");
  bool ok = name.size() <= 64 && name[0] != '-';
  for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-');
  if (!ok) return failf("'{}' is not an OS user name; use letters, digits, '_', '.' and '-'", name);
  return std::optional<std::string>(std::string(name));
}

// Edits `p` in place, and a failure can leave it partly normalised, so store it only after
// success. A null `stored` means a new project.
Result<void> check_project(FactoryProject& p, const FactoryProject* stored, const AccountExists& exists) {
  if (stored) {
    if (!p.removed && p.source != stored->source) return fail("a project's source cannot change; add a new project instead");
    // The creation time and the dry run's outcome come from the stored record, whatever the
    // incoming one says. A new project therefore starts without an outcome.
    p.created_at = stored->created_at;
    p.dry_run = stored->dry_run;
  } else {
    p.dry_run.reset();
  }
  // A removal skips the remaining checks, so a project whose settings would no longer pass can
  // still be removed.
  if (p.removed) return {};
  p.name = std::string(text::trim_unicode_space(p.name));
  const std::size_t name_chars = text::count_code_points(p.name);
  if (name_chars < 1 || name_chars > kMaxProjectNameChars) return fail("a project needs a name of 1-120 characters");
  if (p.wip_limit < 1 || p.wip_limit > 16) return fail("the WIP limit must be 1-16");
  if (p.weight < 1 || p.weight > 100) return fail("the weight must be 1-100");
  // Both texts are settled before they are parsed, so a blank one becomes none and never reaches
  // the parsers.
  if (auto r = settle_rules_text(p.factory_toml); !r) return r;
  if (auto r = settle_rules_text(p.risk_toml); !r) return r;
  if (p.factory_toml)
    if (auto r = check_rules_layer(*p.factory_toml); !r)
      return std::unexpected(std::move(r.error()).context("the project's rules"));
  if (p.risk_toml)
    if (auto r = parse_risk_rules(*p.risk_toml); !r) return std::unexpected(std::move(r.error()));
  auto ops = check_ops_user(p.runner.ops_user);
  if (!ops) return std::unexpected(std::move(ops.error()));
  p.runner.ops_user = std::move(*ops);

  if (auto* folder = std::get_if<FactoryProjectSource::Folder>(&p.source.v)) {
    const auto* local = std::get_if<FactoryDelivery::LocalBranch>(&p.delivery.v);
    const auto* push = std::get_if<FactoryDelivery::PushBranch>(&p.delivery.v);
    if (!local && !push) return fail("a folder project delivers to a local branch");
    if (!is_absolute_path(folder->path)) return fail("a folder project needs an absolute path");
    if (folder->subdir && !relative_inside(text::trim_unicode_space(*folder->subdir)))
      return fail("the subfolder must be a relative path inside the folder");
    // One of the two pointers is set by now, so `push` can be used whenever `local` is null. Only
    // a pushed branch has a remote to check.
    const bool names_ok = local ? is_plain_git_name(local->target)
                                : is_plain_git_name(push->target) && is_plain_git_name(push->remote);
    if (!names_ok) return fail("the target branch and remote must be plain git names");
    // The runner follows the folder, as only that node holds it. A node id set by a patch is
    // overwritten here for folder projects.
    p.runner.node_id = folder->node_id;
    p.session_node_id.reset();
  } else {
    const auto& forge = std::get<FactoryProjectSource::Forge>(p.source.v);
    if (!std::holds_alternative<FactoryDelivery::PullRequest>(p.delivery.v) &&
        !std::holds_alternative<FactoryDelivery::ForkPullRequest>(p.delivery.v))
      return fail("a forge project delivers through a pull request");
    if (text::trim_unicode_space(forge.repo).empty()) return fail("a forge project names its repository");
    // The default account is stored as none, so naming it and leaving it out give the same record.
    // `factory_os_user` turns none back into this name.
    if (p.runner.run_as_user == kDefaultFactoryUser) {
      p.runner.run_as_user.reset();
    } else if (p.runner.run_as_user && !is_factory_user_name(*p.runner.run_as_user)) {
      return failf("forge projects run as a factory user ('wendro-factory' or 'wendro-factory-<name>'), which holds no "
                   "forge credentials, not as '{}'",
                   *p.runner.run_as_user);
    }
  }
  if (p.lite && p.autonomy != FactoryAutonomy::Manual)
    return fail("a Lite project is a plain board: the factory never runs its cards, so it stays Manual");
  // No run-as user means the owner's own account, so it needs the confirmation as much as a named
  // regular account does. A name that does not exist is let through here, because
  // `check_runner_account` is the one that reports it.
  if (is_folder(p) && p.autonomy != FactoryAutonomy::Manual && !p.own_user_ack) {
    const auto& user = p.runner.run_as_user;
    const bool not_own = user && (is_factory_user_name(*user) || !exists(*user));
    if (!not_own)
      return fail("agents of this project run as your own account, with your files and credentials: confirm that "
                  "before choosing Auto or Full auto");
  }
  return {};
}

Result<void> check_ops_user_on_node(const FactoryProject& p, const FactoryProject* stored, const AccountExists& is_superuser,
                                    const AccountExists& exists) {
  const auto& ops = p.runner.ops_user;
  if (!ops || p.removed) return {};
  // Tested before the unchanged shortcut, so a stored ops user that is a superuser is refused on
  // later edits too.
  if (is_superuser(*ops)) return failf("owner-step scripts never run as root ('{}'); pick a regular account", *ops);
  if (stored && stored->runner.ops_user == ops && stored->runner.node_id == p.runner.node_id) return {};
  if (exists(*ops)) return {};
  return failf("the ops user '{}' does not exist on the project's runner node", *ops);
}

Result<void> check_runner_account(const FactoryProject& p, const FactoryProject* stored, const AccountExists& exists) {
  const auto& user = p.runner.run_as_user;
  if (!user || p.removed) return {};
  // An unchanged name on the same node passes without a lookup, so renaming or pausing a project
  // still works after its account has gone from the node. Changing either the name or the node
  // brings the lookup back.
  if (stored && stored->runner.run_as_user == user && stored->runner.node_id == p.runner.node_id) return {};
  if (exists(*user)) return {};
  constexpr std::string_view kPrefix = "wendro-factory-";
  if (user->size() > 14 && user->starts_with(kPrefix) && is_factory_user_name(*user))
    return failf("{} does not exist on the project's runner node: create it there first (wendro factory users add {} "
                 "--node <node>) and sign it in",
                 *user, user->substr(kPrefix.size()));
  return failf("{} does not exist on the project's runner node", *user);
}

// Fields missing from the patch keep their values, and nothing is validated, so the result still
// has to go through `check_project`. For the ops user and the two rule texts a blank value is the
// way to clear them, as that check turns blanks into none. `wendro_project_id` has its own
// `given()` flag, so it can be set to none directly.
FactoryProject patch_project(const FactoryProject& project, const FactoryProjectPatch& patch, Timestamp now) {
  FactoryProject p = project;
  if (patch.name) p.name = *patch.name;
  if (patch.autonomy) p.autonomy = *patch.autonomy;
  if (patch.paused) p.paused = *patch.paused;
  if (patch.lite) p.lite = *patch.lite;
  if (patch.wip_limit) p.wip_limit = *patch.wip_limit;
  if (patch.weight) p.weight = *patch.weight;
  if (patch.runner_node_id) p.runner.node_id = *patch.runner_node_id;
  if (patch.run_as_user) p.runner.run_as_user = patch.run_as_user;
  if (patch.ops_user) p.runner.ops_user = patch.ops_user;
  if (patch.own_user_ack) p.own_user_ack = *patch.own_user_ack;
  if (patch.delivery) p.delivery = *patch.delivery;
  if (patch.auto_approve_plan_tier) p.auto_approve_plan_tier = *patch.auto_approve_plan_tier;
  if (patch.auto_merge_tier) p.auto_merge_tier = *patch.auto_merge_tier;
  if (patch.factory_toml) p.factory_toml = patch.factory_toml;
  if (patch.risk_toml) p.risk_toml = patch.risk_toml;
  if (patch.wendro_project_id.given()) p.wendro_project_id = patch.wendro_project_id.value;
  p.updated_at = now;
  return p;
}

FactoryProject new_forge_project(const Uuid& account_id, std::string_view repo, const Uuid& runner_node, Timestamp now) {
  FactoryProject p;
  p.id = Uuid::v4();
  p.name = name_after_last_slash(repo);
  p.source = FactoryProjectSource{FactoryProjectSource::Forge{account_id, std::string(repo)}};
  p.runner = FactoryRunner{runner_node, std::nullopt, std::nullopt};
  p.delivery = FactoryDelivery{FactoryDelivery::PullRequest{}};
  // The new project starts Manual with one card at a time, so adding it does not set agents
  // working until the owner raises the autonomy.
  p.autonomy = FactoryAutonomy::Manual;
  p.wip_limit = 1;
  p.weight = 1;
  p.auto_approve_plan_tier = FactoryTier::T1;
  p.auto_merge_tier = FactoryTier::T0;
  p.created_at = now;
  p.updated_at = now;
  return p;
}

// Starts from a full copy, so limits, rules, tiers and runner carry over from the proposer. What
// belongs to the proposer alone is then reset: its pause, its linked project and its dry run. A
// fork delivery becomes a plain pull request.
FactoryProject project_from_proposal(const FactoryProject& proposer, std::string_view repo, const Uuid& id, Timestamp now) {
  FactoryProject p = proposer;
  p.id = id;
  p.name = name_after_last_slash(repo);
  if (auto* forge = std::get_if<FactoryProjectSource::Forge>(&p.source.v)) forge->repo = std::string(repo);
  if (std::holds_alternative<FactoryDelivery::ForkPullRequest>(p.delivery.v))
    p.delivery = FactoryDelivery{FactoryDelivery::PullRequest{}};
  p.paused = false;
  p.removed = false;
  p.wendro_project_id.reset();
  p.dry_run.reset();
  p.created_at = now;
  p.updated_at = now;
  return p;
}

// No named user counts as regular, since the work then runs as the owner's own account. A named
// one must exist and must not be a factory account.
bool runs_as_regular_account(const FactoryProject& project, const AccountExists& exists) {
  if (!is_folder(project)) return false;
  const auto& user = project.runner.run_as_user;
  if (!user) return true;
  if (is_factory_user_name(*user)) return false;
  return exists(*user);
}

Result<void> resolve_fork_target(const GithubAccountConfig* github, std::string_view repo) {
  if (!github) return fail("fork pull requests work with GitHub factory accounts only");
  if (text::repo_path_segments(repo) != 2) return failf("'{}' is not an owner/name repository", repo);
  if (!github->org || github->org->empty())
    return fail("this factory account has no organization or user to fork into: set one in Settings > GitHub");
  // The two-part test above guarantees a slash, so the text before it is the owner. With the
  // organization "Acme", `acme/tools` is refused because a fork would land beside its source.
  if (text::iequals_ascii(repo.substr(0, repo.find('/')), *github->org))
    return failf("'{}' is inside {}; use a pull request project instead of a fork", repo, *github->org);
  return {};
}

}  // namespace wendro::factory
