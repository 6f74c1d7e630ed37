/*
 * Locates a project's mirror and reads the rules file out of it. `project_mirror_path` works out
 * the place from the project's source, `ensure_item_mirror` is the step that updates the mirror's
 * content, and `item_project_rules` reads the file and merges it with the other rule layers.
 * Reading does not refresh, so the rules are as recent as the mirror's last update. An error from
 * any step goes back to the caller as it is.
 */
#include "daemon/factory/projects/item_rules.hpp"

#include "daemon/factory/company/org/rule_layers.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/mirror/branch_files.hpp"
#include "daemon/factory/mirror/folder_mirror.hpp"
#include "daemon/factory/mirror/forge_mirror.hpp"
#include "daemon/factory/projects/project_rules.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/projects/work_scope.hpp"
#include "daemon/factory/stages/folder_run.hpp"

namespace wendro::factory {

namespace fs = std::filesystem;

namespace {

const std::string kRulesFile = ".wendro/factory/factory.toml";

// A folder mirror is keyed by the project's id, a forge mirror by its repository path, whose form
// depends on the account's kind. A forge project therefore needs its account looked up first, and
// has no mirror path when that lookup fails.
Result<fs::path> project_mirror_path(const FactoryEngine& engine, const FactoryProject& project) {
  const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
  if (!forge) return folder_mirror_path(engine.factory_dir(), project.id);
  auto account = factory_account(engine, forge->account_id);
  if (!account) return std::unexpected(std::move(account.error()));
  auto relative = mirror_repo_path(account->kind, forge->repo);
  if (!relative) return std::unexpected(std::move(relative.error()));
  return forge_mirror_path(engine.factory_dir(), *relative);
}

}  // namespace

Result<fs::path> item_mirror_path(const FactoryEngine& engine, const FactoryItem& item) {
  auto project = factory_project(engine, item.project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  return project_mirror_path(engine, *project);
}

boost::asio::awaitable<Result<fs::path>> ensure_item_mirror(const FactoryEngine& engine, const FactoryItem& item, const Internal& internal,
                                                            const ForgeCredentialLookup& credentials) {
  auto project = factory_project(engine, item.project_id);
  if (!project) co_return std::unexpected(std::move(project.error()));
  const fs::path factory_dir = engine.factory_dir();
  if (const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project->source.v)) {
    if (!credentials) co_return fail("this node keeps no forge credentials for the factory");
    auto credential = co_await credentials(forge->account_id);
    if (!credential) co_return std::unexpected(std::move(credential.error()));
    // The item's own repository wins; the project's is used only when the item names none.
    const std::string repo = item.repo.empty() ? forge->repo : item.repo;
    co_return co_await ensure_mirror(factory_dir, std::move(*credential), repo);
  }
  auto target = folder_target(*project);
  if (!target) co_return std::unexpected(std::move(target.error()));
  // The folder's branch is taken in as the run's recorded account, so an item without one cannot
  // go on. The branch recorded for the item wins over the project's present target, so a later
  // change of the target does not move an item that is already set up.
  if (!internal.run_as) co_return fail("the item was never set up");
  const std::string branch = internal.default_branch.value_or(target->target);
  co_return co_await folder_mirror(factory_dir, project->id, target->folder, branch, *internal.run_as);
}

boost::asio::awaitable<Result<std::optional<std::string>>> mirror_rules_text(const FactoryEngine& engine, const FactoryProject& project,
                                                                             std::string branch) {
  auto mirror = project_mirror_path(engine, project);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  auto read = co_await read_branch_blob(*mirror, std::move(branch), kRulesFile);
  if (!read) co_return std::unexpected(std::move(read.error()));
  // A missing file is a success without text, which lets callers tell it from a read that failed.
  if (!*read) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move((*read)->text));
}

boost::asio::awaitable<Result<RepoConfig>> item_project_rules(const FactoryEngine& engine, const FactoryItem& item, const Internal& internal) {
  if (!internal.default_branch) co_return fail("the item was never set up");
  auto project = factory_project(engine, item.project_id);
  if (!project) co_return std::unexpected(std::move(project.error()));
  const std::string branch = *internal.default_branch;
  auto text = co_await mirror_rules_text(engine, *project, branch);
  if (!text) co_return std::unexpected(std::move(text.error()));
  // A project of a company's account works under its organisation's rules too.
  const std::optional<std::string> organization = co_await organization_rules(engine, *project);
  co_return project_rules(engine, *project, *text, organization);
}

}  // namespace wendro::factory
