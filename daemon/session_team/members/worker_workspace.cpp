/*
 * Gives each worker a folder named by its id under the leader's folder, and takes it away again.
 * Provisioning asks git whether the folder is in a repository, tries a worktree on a new branch,
 * and falls back to a plain sandbox directory. Every git call goes through one runner, which first
 * has the repository's configuration looked up and then runs the guarded command. Removal needs no
 * record of which kind was made, since it tries both places.
 */
#include "daemon/session_team/members/worker_workspace.hpp"

#include <chrono>
#include <filesystem>
#include <map>

#include "daemon/core/logging.hpp"
#include "daemon/core/run_as_helper.hpp"
#include "daemon/session_team/rules.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/process/run_until_dropped.hpp"
#include "util/platform/process/run_until_stopped.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/unicode.hpp"
#include "util/git/config_programs.hpp"

namespace wendro::daemon::session_team {

namespace fs = std::filesystem;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::server::team_handlers");
  return l;
}

// Counts for one git process. A team command also starts lookup runs, so the whole call can take
// longer than this.
constexpr auto kGitLimit = std::chrono::minutes(5);
// What one team git run may print (standard output and error together) before it is ended: a
// huge diff or log must not grow the daemon without bound.
constexpr std::size_t kTeamGitOutputLimit = std::size_t{16} << 20;

// The copy is made within the same expression, so a trimmed view into the temporary string stays
// valid until it has been read.
std::string clean(std::string_view text) { return std::string(text::trim_unicode_space(text::lossy_utf8(text))); }

}  // namespace

namespace {

// git with exactly these arguments in the folder, as the account when one is named.
Result<platform::RunOutput> run_git_args(const std::optional<std::string>& run_as, const std::string& folder,
                                         std::vector<std::string> args, std::string_view verb) {
  platform::ProcessOptions options{.program = platform::find_on_path("git").value_or(fs::path("/usr/bin/git")),
                                   .args = std::move(args),
                                   .working_dir = fs::path(folder)};
  options.env = platform::Environment::inherited();
  // The one environment of daemon git runs (no prompt, no pager, the standard transports).
  std::map<std::string, std::string> env(git_config::git_environment().begin(), git_config::git_environment().end());
  // The helper command is built from `options.args` before program and arguments are replaced by
  // the helper's own, so this order must stay.
  if (run_as) {
    auto wrapped = build_run_as_helper_command(*run_as, "git", options.args, folder);
    if (!wrapped) return failf("failed to wrap git in run-as-user: {}", wrapped.error().to_string());
    options.program = wrapped->program;
    options.args = std::move(wrapped->args);
    // The helper hands git only the account's environment and what travels prefixed.
    if (auto r = defer_run_as_variables(env, git_config::git_environment_names()); !r)
      return failf("failed to wrap git in run-as-user: {}", r.error().to_string());
  }
  // Added only now because the run-as branch may have rewritten the names in `env`; adding them
  // earlier would hand the helper the unprefixed ones.
  for (auto& [name, value] : env) options.env.add(name, value);
  // Ended early, with its process group, once the request it serves is dropped.
  auto ran = platform::run_until_stopped(std::move(options), "", kGitLimit, kTeamGitOutputLimit, platform::current_run_stop());
  if (!ran) return failf("failed to spawn git: {}", ran.error().to_string());
  // A stop and too much output become errors, but a run past its time limit is returned as a
  // normal result. The caller turns that into `success` false through `timed_out`.
  if (ran->stopped) return failf("git {} was stopped: its request was dropped", verb);
  if (ran->output_exceeded) return failf("git {} wrote more than {} MiB of output", verb, kTeamGitOutputLimit >> 20);
  return platform::RunOutput(std::move(*ran));
}

}  // namespace

Result<TeamGitOutput> run_team_git(const std::optional<std::string>& run_as, const std::string& folder,
                                   std::vector<std::string> command) {
  // Taken before the command is rewritten, so an error names what was asked for, even when a
  // lookup run failed.
  const std::string verb = command.empty() ? std::string() : command.front();
  // The repository's configuration names no program this run starts.
  std::optional<Error> failed;
  // The callback can only hand back a lookup result, so the real error is kept in `failed` beside
  // it. The general text is used when no lookup reported one.
  auto args = git_config::guarded_command(command, [&](const std::vector<std::string>& lookup)
                                                       -> std::optional<git_config::LookupRun> {
    auto listed = run_git_args(run_as, folder, lookup, verb);
    if (!listed) failed = std::move(listed.error());
    return git_config::lookup_run_of(std::move(listed));
  });
  if (!args) return std::unexpected(failed.value_or(Error("git config could not list the repository's settings")));
  auto ran = run_git_args(run_as, folder, std::move(*args), verb);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return TeamGitOutput{clean(ran->out), clean(ran->err), ran->status.success() && !ran->timed_out};
}

std::string project_config_dir_name(const std::string& folder) {
  std::error_code ec;
  // Only `.zaph` present gives ".zaph"; both or neither give ".wendro". An error while checking
  // counts as absent.
  if (!fs::exists(fs::path(folder) / ".wendro", ec) && fs::is_directory(fs::path(folder) / ".zaph", ec)) return ".zaph";
  return ".wendro";
}

Result<void> add_worker_worktree(const std::string& repo_dir, const std::string& config_dir, const std::string& relative,
                                 const std::string& branch, const GitRunner& git) {
  const fs::path worktrees = fs::path(repo_dir) / config_dir / "worktrees";
  std::error_code ec;
  fs::create_directories(worktrees, ec);
  if (ec) return failf("create {}: {}", worktrees.string(), ec.message());
  // Asked before the add, because afterwards a branch of this name could be the old one or the one
  // just made.
  auto existed = git({"rev-parse", "--verify", "--quiet", "refs/heads/" + branch});
  const bool had_branch = existed && existed->success;
  // `-b` makes git refuse a branch that already exists, so a worker is not put on someone's
  // earlier work.
  auto added = git({"worktree", "add", "-b", branch, "--", relative});
  if (!added) return std::unexpected(std::move(added.error()));
  if (added->success) return {};
  // Saved first, so the caller hears why the add failed whatever happens to the branch clean-up,
  // whose own trouble is only logged.
  const std::string failure = "git worktree add failed: " + added->stderr_text;
  if (!had_branch) {
    // git can create the branch and still fail on the checkout; left in place, the branch would
    // make a later add under the same name fail.
    auto deleted = git({"branch", "-D", "--", branch});
    if (!deleted)
      log().warn("could not delete the branch a failed worktree add left behind",
                 {kv("branch", branch), kv("error", deleted.error().to_string())});
    else if (!deleted->success)
      log().warn("could not delete the branch a failed worktree add left behind",
                 {kv("branch", branch), kv("stderr", deleted->stderr_text)});
  }
  return fail(failure);
}

Result<WorkspaceProvision> provision_worker_workspace(const std::string& leader_dir, const Uuid& team_id,
                                                      const Uuid& worker_id, const std::optional<std::string>& run_as) {
  const std::string config = project_config_dir_name(leader_dir);
  const std::string id = worker_id.to_string();
  const std::string relative = config + "/worktrees/" + id;
  // Captures the parameters by reference, so it must not outlive this call.
  GitRunner git = [&](std::vector<std::string> args) { return run_team_git(run_as, leader_dir, std::move(args)); };
  auto top = git({"rev-parse", "--show-toplevel"});
  // A failed run, a non-zero exit and empty output all mean "no repository" and lead to the
  // sandbox.
  const bool repository = top && top->success && !top->stdout_text.empty();
  if (repository) {
    const auto branch = worker_branch_name(team_id, worker_id);
    auto added = add_worker_worktree(leader_dir, config, relative, branch, git);
    // git runs in the leader's folder, so the relative path starts there and not at the
    // repository's top: a leader in /repo/sub gets /repo/sub/.wendro/worktrees/<id>.
    if (added) return WorkspaceProvision{text::lossy_utf8((fs::path(leader_dir) / relative).string()), branch};
    log().warn("could not create a git worktree for the worker; provisioning a plain sandbox dir",
               {kv("leader_cwd", leader_dir), kv("worker_id", id), kv("error", added.error().to_string())});
  }
  // Reached without a repository and also after a failed worktree. The separate parent folder
  // keeps the sandbox clear of what a failed add may have left.
  const fs::path sandbox = fs::path(leader_dir) / config / "sandboxes" / id;
  std::error_code ec;
  fs::create_directories(sandbox, ec);
  if (ec) return failf("create sandbox dir {}: {}", sandbox.string(), ec.message());
  // The failed worktree has already been logged above, so this warning is for the other case
  // alone.
  if (!repository)
    log().warn("leader cwd is not a git repository; provisioned plain sandbox dir for worker",
               {kv("leader_cwd", leader_dir), kv("sandbox", sandbox.string())});
  return WorkspaceProvision{text::lossy_utf8(sandbox.string()), std::nullopt};
}

void remove_worker_workspace(const std::string& leader_dir, const Uuid& worker_id, const std::optional<std::string>& run_as) {
  const std::string id = worker_id.to_string();
  // Both names are tried because the choice at provisioning depended on which folders existed
  // then, and that can have changed since.
  for (const char* config : {".wendro", ".zaph"}) {
    std::error_code ec;
    const std::string relative = std::string(config) + "/worktrees/" + id;
    const fs::path worktree = fs::path(leader_dir) / relative;
    if (fs::exists(worktree, ec)) {
      // git goes first so that it also drops its own record of the worktree; `--force` lets it
      // remove one with uncommitted changes.
      auto removed = run_team_git(run_as, leader_dir, {"worktree", "remove", "--force", "--", relative});
      if (!removed)
        log().warn("git worktree remove failed; deleting the directory", {kv("worker_id", id), kv("error", removed.error().to_string())});
      else if (!removed->success)
        log().warn("git worktree remove failed; deleting the directory", {kv("worker_id", id), kv("stderr", removed->stderr_text)});
      // Runs after a successful removal too, where it finds nothing to delete. Its error code is
      // ignored, as this clean-up reports no failure.
      fs::remove_all(worktree, ec);
    }
    const fs::path sandbox = fs::path(leader_dir) / config / "sandboxes" / id;
    if (fs::exists(sandbox, ec)) fs::remove_all(sandbox, ec);
  }
}

}  // namespace wendro::daemon::session_team
