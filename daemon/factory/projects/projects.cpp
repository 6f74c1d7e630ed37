/*
 * Finds the node that runs a project and saves project records. A save loads the previous version,
 * settles the runner node, runs the general checks, then those that need this node's accounts and
 * folders, then looks for running cards; the project is written only after all of these pass. A
 * first save also stores the Main board, and the factory is woken at the end. The listing of local
 * projects relies on the same runner lookup, so accounts and folders decide it in one place.
 */
#include "daemon/factory/projects/projects.hpp"

#include "util/platform/programs/run_as.hpp"

#include "daemon/factory/log.hpp"
#include "daemon/factory/projects/project_checks.hpp"
#include "daemon/factory/projects/work_scope.hpp"
#include "daemon/factory/engine/store_records.hpp"

namespace wendro::factory {
namespace {

using log::kv;

// A first save takes the clock as it is. A later one is stamped against the stored version, so a
// clock that has fallen behind does not make the new record look like the older one.
Timestamp after(const std::optional<FactoryProject>& stored) {
  const Timestamp now = Timestamp::now();
  return stored ? stamp_after(now, stored->updated_at, 1000) : now;
}

// A fork goes outside what the account works in; every other delivery stays inside it.
Result<void> forge_repo_allowed(const FactoryEngine::ForgeAccount& account, std::string_view repo, const FactoryDelivery& delivery) {
  if (!std::holds_alternative<FactoryDelivery::ForkPullRequest>(delivery.v)) return account_work_scope(account.kind, account.work_scope, repo);
  // The null config stands for an account of another forge, which has nothing to fork with.
  if (account.kind != FactoryEngine::ForgeAccount::Kind::Github) return resolve_fork_target(nullptr, repo);
  GithubAccountConfig github;
  // Only the first scope entry is offered as the place to fork into: a scope of "acme" and "beta"
  // gives "acme". With an empty scope `org` keeps its default and resolve_fork_target decides.
  if (!account.work_scope.empty()) github.org = account.work_scope.front();
  return resolve_fork_target(&github, repo);
}

}  // namespace

Result<FactoryEngine::ForgeAccount> factory_account(const FactoryEngine& engine, const Uuid& account_id) {
  for (auto& account : engine.forge_accounts()) {
    if (account.id != account_id) continue;
    // Tested after the id matches, so a browse-only account gets its own message and not the one
    // for an unknown id.
    if (account.browse_only)
      return failf("account '{}' is for browsing only; the factory uses only accounts marked factory or both", account.name);
    return std::move(account);
  }
  return failf("no factory account {}", account_id.to_string());
}

Result<Uuid> project_runner_node(const FactoryEngine& engine, const FactoryProject& project) {
  if (project.shared_from)
    return failf("'{}' is shared by {} and runs on their side", project.name, project.shared_from->home_label);
  if (const auto* folder = std::get_if<FactoryProjectSource::Folder>(&project.source.v)) return folder->node_id;
  // Whatever is not a folder has to be a forge source here: std::get throws on any other
  // alternative.
  auto account = factory_account(engine, std::get<FactoryProjectSource::Forge>(project.source.v).account_id);
  if (!account) return std::unexpected(std::move(account.error()));
  return account->host_node_id;
}

Result<FactoryProject> save_project_request(const FactoryEngine& engine, FactoryProject project,
                                            const ProjectSaveChecks& checks) {
  // Only tests that the store can be had, so that its error is reported first; the calls below go
  // through the engine again.
  if (auto db = engine.store(); !db) return std::unexpected(std::move(db.error()));
  auto stored = load_project(engine, project.id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // An unknown id is a new project, which gets its creation time here and not from the caller.
  // Removing one that was never stored is an error.
  if (!*stored) {
    if (project.removed) return failf("no factory project {}", project.id.to_string());
    project.created_at = Timestamp::now();
  }
  if (!project.removed) {
    if (const auto* folder = std::get_if<FactoryProjectSource::Folder>(&project.source.v)) {
      if (!engine.is_this_node(folder->node_id)) return fail("a folder project is saved on its folder's node");
    } else {
      // A forge project runs on its account's host node.
      const auto& forge = std::get<FactoryProjectSource::Forge>(project.source.v);
      auto account = factory_account(engine, forge.account_id);
      if (!account) return std::unexpected(std::move(account.error()));
      if (auto r = forge_repo_allowed(*account, forge.repo, project.delivery); !r) return std::unexpected(std::move(r.error()));
      // Replaces whatever runner node the request named, before check_project and the is_this_node
      // test below read it.
      project.runner.node_id = account->host_node_id;
    }
  }
  // Points into `stored` and is null on a first save, so `stored` must stay alive and unchanged
  // through the checks.
  const FactoryProject* previous = *stored ? &**stored : nullptr;
  // A callback that was not supplied answers no, here and in `exists` below, so a caller without
  // one does not crash the save.
  auto own = [&](std::string_view name) { return checks.is_own_account && checks.is_own_account(name); };
  if (auto r = check_project(project, previous, own); !r) return std::unexpected(std::move(r.error()));
  // Accounts and folders can be looked up only on the node that has them, so a project that runs
  // elsewhere skips this block.
  if (!project.removed && engine.is_this_node(project.runner.node_id)) {
    auto exists = [&](std::string_view name) { return checks.account_exists && checks.account_exists(name); };
    if (auto r = check_runner_account(project, previous, exists); !r) return std::unexpected(std::move(r.error()));
    // Judged by uid 0 and not by the name, so a second account with uid 0 under another name
    // counts too. A name that cannot be looked up does not.
    auto superuser = [](std::string_view name) {
      auto account = platform::lookup_account(std::string(name));
      return account && account->uid == 0;
    };
    if (auto r = check_ops_user_on_node(project, previous, superuser, exists); !r) return std::unexpected(std::move(r.error()));
    if (const auto* folder = std::get_if<FactoryProjectSource::Folder>(&project.source.v); folder && checks.folder_allowed)
      if (auto r = checks.folder_allowed(folder->path); !r) return std::unexpected(std::move(r.error()));
  }
  // One claimed card of the project that is not itself removed refuses the save. Other saves skip
  // loading the cards altogether.
  if (project.removed || project.lite) {
    auto cards = load_parsed_cards(engine);
    if (!cards) return std::unexpected(std::move(cards.error()));
    for (const auto& parsed : *cards)
      if (const CardSummary& card = parsed->record; card.project_id == project.id && !card.removed && card.claimed)
        return failf("stop the project's running cards before {}", project.removed ? "removing it" : "making it Lite");
  }
  // Stamped after check_project, which carries over stamps of the stored record, and right before
  // the write.
  project.updated_at = after(*stored);
  if (auto r = store_project(engine, project); !r) return std::unexpected(std::move(r.error()));
  if (!*stored) {
    FactoryProjectBoard main;
    main.id = project.id;
    main.project_id = project.id;
    main.name = "Main";
    main.created_at = main.updated_at = project.updated_at;
    const auto* folder = std::get_if<FactoryProjectSource::Folder>(&project.source.v);
    if (folder && !project.removed && checks.folder_issue_link) main.link = checks.folder_issue_link(folder->path);
    if (auto r = store_board(engine, main); !r) return std::unexpected(std::move(r.error()));
    if (main.link)
      factory_log().info("factory linked a folder project's main board to its repository's issues",
                         {kv("project_id", project.id.to_string()), kv("repo", main.link->repo)});
  }
  // A project's rules may have changed: the dispatcher tries it again.
  engine.clear_harness_blocked(project.id);
  engine.wake_factory();
  factory_log().info("factory project saved", {kv("project_id", project.id.to_string()), kv("removed", project.removed)});
  return project;
}

// A runner that cannot be determined, for example because the forge account is no longer
// configured, counts as not this node and the error is dropped.
bool runs_on_this_node(const FactoryEngine& engine, const FactoryProject& project) {
  if (project.removed || project.shared_from) return false;
  auto runner = project_runner_node(engine, project);
  return runner && engine.is_this_node(*runner);
}

Result<std::vector<FactoryProject>> local_runner_projects(const FactoryEngine& engine) {
  auto projects = load_parsed_projects(engine);
  if (!projects) return std::unexpected(std::move(projects.error()));
  std::vector<FactoryProject> out;
  for (const auto& p : *projects)
    if (runs_on_this_node(engine, p->record)) out.push_back(p->record);
  return out;
}

}  // namespace wendro::factory
