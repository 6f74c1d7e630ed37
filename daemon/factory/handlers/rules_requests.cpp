/*
 * Reads a project's rules file from the mirror of its repository, and publishes the rules and risk
 * rules stored with the project back into that repository. A publication first works out the new
 * file contents from the mirror's branch, then makes a temporary clone under the run account,
 * commits the files there and removes the clone. Forge projects and the others reach the same
 * steps by different lookups for mirror, branch and account. The engine's in-flight mark on the
 * project is held for the whole publication, while the read request takes no mark.
 */
#include "daemon/factory/handlers/rules_requests.hpp"

#include <boost/algorithm/string/join.hpp>
#include <fmt/format.h>

#include "daemon/factory/forge/run_access.hpp"
#include "daemon/factory/handlers/file_requests.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/mirror/account_files.hpp"
#include "daemon/factory/mirror/branch_files.hpp"
#include "daemon/factory/mirror/publish.hpp"
#include "daemon/factory/mirror/work_clone.hpp"
#include "daemon/factory/risk/risk_rules.hpp"
#include "daemon/factory/rules/layers.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "daemon/factory/stages/forge/publish_files.hpp"
#include "protocol/server_message/factory/factory.hpp"

namespace wendro::factory {

namespace fs = std::filesystem;
namespace sm = server_message;

namespace {

const std::string kRulesPath(".wendro/factory/factory.toml");
const std::string kRiskPath(kRiskFile);
constexpr std::string_view kTitle = "chore: add the Wendro factory rules";
constexpr std::string_view kBody = "Adds the factory rules kept in Wendro for this repository (`.wendro/factory/`), so they live with the code.";

// The text of `path` on `branch` of the mirror; none when the branch has no such file.
boost::asio::awaitable<Result<std::optional<std::string>>> branch_text(fs::path mirror, std::string branch, std::string path) {
  // Two layers come back: the outer result says whether the read worked, the inner optional
  // whether the file exists.
  auto read = co_await read_branch_blob(std::move(mirror), std::move(branch), std::move(path));
  if (!read) co_return std::unexpected(std::move(read.error()));
  // A missing file is a success without a value, so a repository with no rules yet can still be
  // read and published to.
  if (!*read) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move((*read)->text));
}

// Gives the project's in-flight mark back when the scope ends, whichever return is taken. Create
// it only after the mark was obtained; otherwise it would clear a mark that another operation
// holds. It keeps a reference, so the engine has to outlive it.
struct Clear {
  const FactoryEngine& engine;
  Uuid id;
  ~Clear() { engine.clear_inflight(id); }
};

// The files a publication writes: the project's rules folded over the branch's rules file, its
// risk rules combined with the branch's risk file, each only when the project has them.
boost::asio::awaitable<Result<std::vector<FileChange>>> rules_changes(const FactoryProject& project, fs::path mirror, std::string base) {
  // Both files are read from the same `base`, and the first failure ends the whole list, so a
  // publication never carries one file while the other could not be combined. With only
  // `risk_toml` set, the list holds just the risk file.
  std::vector<FileChange> changes;
  if (project.factory_toml) {
    auto current = co_await branch_text(mirror, base, kRulesPath);
    if (!current) co_return std::unexpected(std::move(current.error()));
    // `*current` is empty when the branch has no rules file; the fold then has only the project's
    // text to work from.
    auto folded = fold_project_rules(*current, *project.factory_toml);
    if (!folded) co_return std::unexpected(std::move(folded.error()));
    changes.push_back({kRulesPath, std::move(*folded)});
  }
  if (project.risk_toml) {
    auto current = co_await branch_text(mirror, base, kRiskPath);
    if (!current) co_return std::unexpected(std::move(current.error()));
    auto combined = combine_risk_rules(*current, *project.risk_toml);
    if (!combined) co_return std::unexpected(std::move(combined.error()));
    changes.push_back({kRiskPath, std::move(*combined)});
  }
  co_return changes;
}

// The last field carries the full project id, unlike the branch name, which has only its start.
WizardCommitTexts rules_texts(const Uuid& project_id) {
  return {std::string(kTitle), "the rules", std::string(kBody), "rules=" + project_id.to_string()};
}

// Depends on the id alone, so each publication of a project uses the same branch name: an id
// starting `3f2a9c1e-` gives `factory/rules-3f2a9c1e`.
std::string rules_branch(const Uuid& project_id) { return "factory/rules-" + project_id.to_string().substr(0, 8); }

// Only logs, because by then the publication has its result and a leftover folder must not replace
// it. The next publication removes that folder before it clones.
void warn_clone_left(const Uuid& project_id, const Error& error) {
  factory_log().warn("could not remove the rules clone",
                     {log::kv("project_id", project_id.to_string()), log::kv("error", boost::algorithm::join(error.chain(), ": "))});
}

// A forge project's rules: the forge repository's mirror and default branch, a clone of it as
// the project's factory account, and a pull request from the rules branch.
boost::asio::awaitable<Result<std::string>> publish_forge_rules(const FactoryEngine& engine, const FactoryProject& project,
                                                                const FactoryProjectSource::Forge& forge) {
  auto access = run_forge_of(engine);
  if (!access) co_return std::unexpected(std::move(access.error()));
  const ForgeCredentialLookup credentials = (*access)->credentials;
  auto found = co_await forge_project_mirror(engine, forge, credentials);
  if (!found) co_return std::unexpected(std::move(found.error()));
  const std::string base = found->branch;
  // Worked out before any folder or clone is made, so rules that cannot be combined fail without
  // touching the account's files.
  auto changes = co_await rules_changes(project, found->mirror, base);
  if (!changes) co_return std::unexpected(std::move(changes.error()));

  const std::string account = factory_os_user(project);
  auto user_dir = co_await ensure_factory_user_dir(account);
  if (!user_dir) co_return std::unexpected(std::move(user_dir.error()));
  auto folder = join_display(account, "rules-" + project.id.to_string());
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  // The folder name is fixed per project, so a clone left by an earlier attempt would sit at this
  // very path. Here a failed removal ends the publication, since the new clone needs the place.
  if (auto removed = co_await remove_clone(account, *folder); !removed) co_return std::unexpected(std::move(removed.error()));
  const fs::path factory_dir = engine.factory_dir();
  const WorkClone work{factory_dir, found->mirror, *folder, account};
  const std::string branch = rules_branch(project.id);
  const std::string author(kAuthorName), email(kAuthorEmail);
  // Starts as a failure and is replaced on both paths below. Keeping the outcome in a variable,
  // instead of returning at once, lets the removal after it run for a failed clone or commit too.
  Result<std::string> published = fail("the rules were not published");
  if (auto made = co_await prepare_work_clone(work, base, branch, false, author, email); !made) {
    published = std::unexpected(std::move(made.error()));
  } else {
    WizardCommitTexts texts = rules_texts(project.id);
    // `changes` and `texts` are moved away here and must not be used afterwards.
    published = co_await commit_wizard_files(engine, project, work, base, branch, std::move(*changes), std::move(texts));
  }
  if (auto removed = co_await remove_clone(account, *folder); !removed) warn_clone_left(project.id, removed.error());
  co_return published;
}

}  // namespace

boost::asio::awaitable<Result<ServerMessage>> repo_rules_request(std::shared_ptr<FactoryEngine> engine, std::string request_id,
                                                                 Uuid project_id, ForgeCredentialLookup credentials) {
  auto project = runner_project(*engine, project_id);
  if (!project) co_return std::unexpected(std::move(project.error()));
  fs::path mirror;
  std::string branch;
  // A forge project's mirror is looked up with the credentials passed in; every other source goes
  // through `mirrored_project`, whose target names the branch to read.
  if (const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project->source.v)) {
    auto found = co_await forge_project_mirror(*engine, *forge, credentials);
    if (!found) co_return std::unexpected(std::move(found.error()));
    mirror = std::move(found->mirror);
    branch = std::move(found->branch);
  } else {
    auto place = co_await mirrored_project(*engine, project_id);
    if (!place) co_return std::unexpected(std::move(place.error()));
    mirror = std::move(place->mirror);
    branch = std::move(place->target.target);
  }
  // An absent file travels on as an empty optional in the reply; only a failed read becomes an
  // error.
  auto text = co_await branch_text(mirror, branch, kRulesPath);
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return ServerMessage::make(sm::FactoryRepoRules{std::move(request_id), project_id, std::move(*text), std::nullopt});
}

boost::asio::awaitable<Result<std::string>> publish_rules_request(std::shared_ptr<FactoryEngine> engine, Uuid project_id) {
  auto project = runner_project(*engine, project_id);
  if (!project) co_return std::unexpected(std::move(project.error()));
  // One of the two texts is enough; `rules_changes` skips the one that is missing.
  if (!project->factory_toml && !project->risk_toml) co_return fail("the project has no rules of its own to publish");
  if (std::holds_alternative<FactoryDelivery::ForkPullRequest>(project->delivery.v))
    co_return fail("the factory only forks this repository; keep its rules in Wendro");
  // The refusals above come before the mark and so have nothing to release. From here on a second
  // publication of the same project is turned away until `clear` is destroyed.
  if (!engine->try_mark_inflight(project_id)) co_return fail("the project is busy with a dry run or another publish; try again in a moment");
  Clear clear{*engine, project_id};
  // Awaited inside this coroutine so that `clear`, `engine` and `project` live until the forge
  // publication ends: it takes the engine and project by reference, and the mark must cover all
  // its work.
  if (const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project->source.v))
    co_return co_await publish_forge_rules(*engine, *project, *forge);

  auto place = co_await mirrored_project(*engine, project_id);
  if (!place) co_return std::unexpected(std::move(place.error()));
  const std::string base = place->target.target;
  // From here on the project record that came with the mirror is used, not the one read at the
  // top.
  auto listed = co_await rules_changes(place->project, place->mirror, base);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::vector<FileChange> changes = std::move(*listed);

  // The account comes from `folder_run_account` and can fail, whereas the forge path takes
  // `factory_os_user`. The clone's folder, its removal and the work in it all have to use this
  // same account.
  auto account = folder_run_account(place->project);
  if (!account) co_return std::unexpected(std::move(account.error()));
  auto user_dir = co_await ensure_factory_user_dir(*account);
  if (!user_dir) co_return std::unexpected(std::move(user_dir.error()));
  auto folder = join_display(*account, "rules-" + project_id.to_string());
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  if (auto removed = co_await remove_clone(*account, *folder); !removed) co_return std::unexpected(std::move(removed.error()));
  const fs::path factory_dir = engine->factory_dir();
  const WorkClone work{factory_dir, place->mirror, *folder, *account};
  const std::string branch = rules_branch(project_id);
  const std::string author(kAuthorName), email(kAuthorEmail);
  Result<std::string> published = fail("the rules were not published");
  // Same order as for a forge project: clear the old folder, clone, commit, then remove the clone
  // whatever the outcome.
  if (auto made = co_await prepare_work_clone(work, base, branch, false, author, email); !made) {
    published = std::unexpected(std::move(made.error()));
  } else {
    WizardCommitTexts texts = rules_texts(project_id);
    published = co_await commit_wizard_files(*engine, place->project, work, base, branch, std::move(changes), std::move(texts));
  }
  if (auto removed = co_await remove_clone(*account, *folder); !removed) warn_clone_left(project_id, removed.error());
  co_return published;
}

}  // namespace wendro::factory
