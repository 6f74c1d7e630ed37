/*
 * Finds or makes the project that stands for one repository of a forge account.
 * ensure_repo_project checks that the account is hosted here and that the repository is within its
 * work scope, then returns what factory_projects finds or builds a project with defaults.
 * store_factory_project writes it, adds the Main board on the first save and wakes the factory
 * last.
 */
#include "daemon/factory/intake/repo_project.hpp"

#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/projects/work_scope.hpp"
#include "util/text/ascii.hpp"

namespace wendro::factory {

using log::kv;

Result<FactoryEngine::ForgeAccount> hosted_factory_account(const FactoryEngine& engine, const Uuid& account_id) {
  auto account = factory_account(engine, account_id);
  if (!account) return account;
  if (!engine.is_this_node(account->host_node_id)) return fail("this request belongs on the account's host node");
  return account;
}

// The first match in stored order wins. Removed projects are passed over, so a repository whose
// project was removed can be given a new one. An empty optional means none was found; an error
// means the projects could not be read.
Result<std::optional<FactoryProject>> factory_projects(const FactoryEngine& engine, const Uuid& account_id, std::string_view repo) {
  auto projects = load_projects(engine);
  if (!projects) return std::unexpected(std::move(projects.error()));
  for (auto& project : *projects) {
    const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
    if (!project.removed && forge && forge->account_id == account_id && text::iequals_ascii(forge->repo, repo))
      return std::optional<FactoryProject>(std::move(project));
  }
  return std::optional<FactoryProject>();
}

Result<FactoryProject> store_factory_project(const FactoryEngine& engine, FactoryProject project) {
  // Read before the write, because afterwards the project would exist either way and a first save
  // could not be told from a later one.
  auto before = load_project(engine, project.id);
  if (!before) return std::unexpected(std::move(before.error()));
  if (auto stored = store_project(engine, project); !stored) return std::unexpected(std::move(stored.error()));
  if (!*before) {
    FactoryProjectBoard main;
    // Sharing the project's id lets callers such as the intake address this board knowing only the
    // project.
    main.id = project.id;
    main.project_id = project.id;
    main.name = "Main";
    main.created_at = main.updated_at = project.updated_at;
    if (auto stored = store_board(engine, main); !stored) return std::unexpected(std::move(stored.error()));
  }
  // Woken only after the project and, on a first save, its board are stored, so the factory does
  // not start on a project without its board.
  engine.wake_factory();
  return project;
}

Result<FactoryProject> ensure_repo_project(const FactoryEngine& engine, const Uuid& account_id, std::string_view repo, bool auto_autonomy) {
  auto account = hosted_factory_account(engine, account_id);
  if (!account) return std::unexpected(std::move(account.error()));
  // Checked before the lookup, so a repository outside the account's scope is refused even when a
  // project for it exists.
  if (auto inside = account_work_scope(account->kind, account->work_scope, repo); !inside) return std::unexpected(std::move(inside.error()));
  auto found = factory_projects(engine, account_id, repo);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return std::move(**found);

  FactoryProject project;
  project.id = Uuid::v4();
  // The name is what follows the last slash: "acme/app" gives "app". Without a slash the whole
  // text is used.
  const auto slash = repo.rfind('/');
  project.name = std::string(slash == std::string_view::npos ? repo : repo.substr(slash + 1));
  project.source.v = FactoryProjectSource::Forge{account_id, std::string(repo)};
  project.runner.node_id = engine.claim_id();
  project.delivery.v = FactoryDelivery::PullRequest{};
  project.created_at = project.updated_at = Timestamp::now();
  project.wip_limit = 1;
  project.weight = 1;
  project.autonomy = auto_autonomy ? FactoryAutonomy::Auto : FactoryAutonomy::Manual;
  project.auto_approve_plan_tier = FactoryTier::T1;
  project.auto_merge_tier = FactoryTier::T0;
  factory_log().info("factory created a project for a repository",
                     {kv("account_id", account_id.to_string()), kv("repo", std::string(repo)), kv("project_id", project.id.to_string())});
  return store_factory_project(engine, std::move(project));
}

}  // namespace wendro::factory
