/*
 * Tries a project's own setup, check and test commands in a throwaway clone and records how that
 * went. project_dry_run drives it: prepare_project_mirror settles the account, mirror and base
 * branch, dry_run_in_clone makes the clone and reads the rules there, and run_steps runs the
 * commands as that account. Errors from these stages become the text of a failed record, so a
 * refusal is kept like a failed check. The project's in-flight entry is cleared only when all this
 * is over.
 */
#include "daemon/factory/projects/dry_run.hpp"

#include <fmt/format.h>

#include "daemon/factory/briefs/quoting.hpp"
#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/mirror/folder_mirror.hpp"
#include "daemon/factory/mirror/forge_mirror.hpp"
#include "daemon/factory/mirror/work_clone.hpp"
#include "daemon/factory/projects/project_settings.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/stages/folder_run.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/strip_ansi.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

using namespace std::chrono_literals;
using log::kv;

const log::Log& wizard_log() {
  static const log::Log instance("wendro_daemon::factory::wizard");
  return instance;
}

// The end of the transcript, cut forward to a character boundary.
std::string transcript_tail(const std::string& transcript) { return std::string(text_tail(transcript, kDryRunTailBytes)); }

struct Step {
  std::string name, command;
  std::chrono::seconds timeout;
};

// The steps' transcript and whether every step passed; an error when one could not be run.
boost::asio::awaitable<Result<FactoryDryRun>> run_steps(const std::string& account, const std::filesystem::path& clone,
                                                        const RepoConfig& rules) {
  // Setup comes first because the later steps run in the same clone and may need what it made. The
  // limits are 20 minutes for setup and 30 for each other step, 80 in all.
  std::vector<Step> steps = {{"setup", rules.setup, 1200s}, {"check", rules.check, 1800s}};
  if (rules.test) steps.push_back({"test", *rules.test, 1800s});
  std::string transcript;
  bool ok = true;
  for (const Step& step : steps) {
    transcript += fmt::format("$ {}\n", step.command);
    auto ran = co_await run_script_as(account, clone, step.command, step.timeout);
    // A step that could not be run ends the dry run with an error, and the transcript so far is
    // dropped. A command that ran and exited non-zero is a result, handled below.
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    // Terminal escapes taken out and the output trimmed; the transcript's own tail bounds it.
    transcript += std::string(text::trim_unicode_space(text::strip_ansi(output_of(*ran)))) + "\n";
    // If setup exits 0 and check exits 2, the transcript ends in "check failed", test is not run
    // and ok is false.
    if (ran->exit_code != 0) {
      transcript += step.name + " failed\n";
      ok = false;
      break;
    }
  }
  // Cut only at the end, so the last output, where a failure shows, is what stays.
  co_return FactoryDryRun{ok, transcript_tail(transcript), Timestamp::now()};
}

// The project's rules tried in a fresh clone of its mirror's `base`, the account's own; the
// clone goes afterwards.
boost::asio::awaitable<Result<FactoryDryRun>> dry_run_in_clone(const FactoryEngine& engine, const FactoryProject& project,
                                                               std::filesystem::path mirror, std::string account, std::string base) {
  // The name depends on the project alone, so two dry runs of one project must not overlap: they
  // would share this clone.
  auto clone = join_display(account, "dry-" + project.id.to_string());
  if (!clone) co_return std::unexpected(std::move(clone.error()));
  // A dry run that was cut short can leave its clone under this name. If it cannot be removed,
  // nothing is prepared on top of it.
  if (auto removed = co_await remove_clone(account, *clone); !removed) co_return std::unexpected(std::move(removed.error()));
  // Takes the first 8 characters of the project's id, as in "factory/dry-run-1a2b3c4d".
  const std::string branch = "factory/dry-run-" + project.id.to_string().substr(0, 8);
  const std::filesystem::path factory_dir = engine.factory_dir();
  const WorkClone work{factory_dir, mirror, *clone, account};
  const std::string author(kAuthorName), email(kAuthorEmail);
  // A starting value only; both branches below replace it.
  Result<FactoryDryRun> outcome = fail("the dry run did not run");
  auto set = co_await prepare_work_clone(work, base, branch, false, author, email);
  if (!set) outcome = std::unexpected(std::move(set.error()));
  else {
    // The rules are read once the clone stands, with the remote branch as reference: a base of
    // "main" gives "origin/main".
    const RunPlace place{account, *clone, "origin/" + base};
    auto rules = co_await run_rules(engine, project, place);
    if (!rules) outcome = std::unexpected(std::move(rules.error()));
    else outcome = co_await run_steps(account, *clone, *rules);
  }
  // Runs after success and failure alike. A failed removal is only logged, so it does not change
  // the outcome, and the next dry run tries the removal again.
  if (auto removed = co_await remove_clone(account, *clone); !removed)
    wizard_log().warn("could not remove the dry-run clone", {kv("project_id", project.id.to_string()), kv("error", removed.error().to_string())});
  co_return outcome;
}

}  // namespace

// Gives the account, mirror and base branch that a clone is made from. A folder project takes its
// base from its target, a forge project from the mirror's default branch. The checks on local
// settings come first, so a wrong account or an empty repository name is reported before a mirror
// is made.
boost::asio::awaitable<Result<PreparedMirror>> prepare_project_mirror(const FactoryEngine& engine, const FactoryProject& project,
                                                                     const ForgeCredentialLookup& credentials) {
  const std::filesystem::path factory_dir = engine.factory_dir();
  const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
  if (!forge) {
    auto target = folder_target(project);
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto account_name = folder_run_account(project);
    if (!account_name) co_return std::unexpected(std::move(account_name.error()));
    auto account = platform::lookup_account(*account_name);
    if (!account) co_return failf("the OS user '{}' does not exist on this node", *account_name);
    // Tests the user id and not the name, so another name for id 0 is refused too, before the
    // folder is mirrored.
    if (account->uid == 0)
      co_return fail("factory runs never run as root; set the project's run-as account to a regular account of this node");
    auto mirror = co_await folder_mirror(factory_dir, project.id, target->folder, target->target, account->name);
    if (!mirror) co_return std::unexpected(std::move(mirror.error()));
    co_return PreparedMirror{account->name, std::move(*mirror), target->target};
  }
  const std::string wanted = factory_os_user(project);
  auto account = node_account(wanted);
  if (!account) co_return failf("create the OS user '{}' on this node", wanted);
  if (forge->repo.empty()) co_return fail("the project has no repository");
  // The lookup is a callable that may be empty, and calling an empty one would throw.
  if (!credentials) co_return fail("this node keeps no forge credentials for the factory");
  auto credential = co_await credentials(forge->account_id);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  const std::string repo = forge->repo;
  auto mirror = co_await ensure_mirror(factory_dir, std::move(*credential), repo);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  // Asked of the mirror, so it has to follow ensure_mirror.
  auto base = co_await default_branch(*mirror);
  if (!base) co_return std::unexpected(std::move(base.error()));
  co_return PreparedMirror{std::move(*account), std::move(*mirror), std::move(*base)};
}

boost::asio::awaitable<void> project_dry_run(std::shared_ptr<FactoryEngine> engine, FactoryProject project,
                                             ForgeCredentialLookup credentials) {
  // Clears the in-flight entry on every way out, exceptions included. Being declared first it is
  // destroyed after the later locals, so the entry stands until the record has been saved. It
  // holds its own share of the engine.
  struct Clear {
    std::shared_ptr<FactoryEngine> engine;
    Uuid id;
    ~Clear() { engine->clear_inflight(id); }
  } clear{engine, project.id};
  Result<FactoryDryRun> outcome = fail("the dry run did not run");
  auto prepared = co_await prepare_project_mirror(*engine, project, credentials);
  if (!prepared) outcome = std::unexpected(std::move(prepared.error()));
  else outcome = co_await dry_run_in_clone(*engine, project, prepared->mirror, prepared->account, prepared->base);
  // An error has no transcript, so its message takes that place in a record with ok false.
  const FactoryDryRun record = outcome ? *outcome : FactoryDryRun{false, outcome.error().to_string(), Timestamp::now()};
  wizard_log().info("factory dry run finished", {kv("project_id", project.id.to_string()), kv("ok", record.ok)});
  // Nothing is returned to a caller, so a record that cannot be saved shows only in the log.
  if (auto saved = set_project_dry_run(*engine, project.id, record); !saved)
    wizard_log().warn("could not record a factory dry run", {kv("project_id", project.id.to_string()), kv("error", saved.error().to_string())});
}

}  // namespace wendro::factory
