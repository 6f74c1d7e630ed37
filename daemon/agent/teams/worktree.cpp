// A teammate's own git worktree below its lead's folder: made before the teammate starts,
// removed again when its start fails.

#include "daemon/agent/teams/teams.hpp"

#include <fmt/format.h>

#include "daemon/agent/teams/serving.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/process/run_until_dropped.hpp"
#include "util/platform/process/run_until_stopped.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/ascii.hpp"
#include "util/git/config_programs.hpp"

namespace wendro::daemon::agent {

namespace {

// Outcome of a git command that ran to its own end. A non-zero exit is still a value here, not an
// error, so callers check the Result first and `status.success()` second.
struct GitRun {
  platform::ExitStatus status;
  std::string errors;
};

// git with exactly these arguments in the folder, as the account when one is named (never a
// shell).
Result<platform::ProcessOptions> git_options(const std::filesystem::path& folder, std::vector<std::string> args,
                                             const std::optional<std::string>& account) {
  auto git = platform::resolve_program("git");
  if (!git) return std::unexpected(std::move(git.error()));
  platform::ProcessOptions options{.program = *git, .args = std::move(args), .working_dir = folder};
  for (const auto& [name, value] : git_config::git_environment()) options.env.add(name, value);
  if (account) {
    auto found = platform::lookup_account(*account);
    if (!found) return std::unexpected(std::move(found.error()));
    if (auto r = platform::run_as(options, *found); !r) return std::unexpected(std::move(r.error()));
    // Set again after run_as has had the options, so the command starts in the folder whatever
    // run_as put there. `git worktree add` relies on this for its relative path.
    options.working_dir = folder;
  }
  return options;
}

// A worktree's checkout may be large, but git never runs unwatched: past these it is ended.
constexpr std::chrono::seconds kLookupLimit{60};
constexpr std::chrono::seconds kGitLimit{600};
// 16 << 20 is 16,777,216 bytes; the message in run_git shifts it back by 20 to print 16 MiB.
constexpr std::size_t kGitOutputLimit = std::size_t{16} << 20;

// A git command in the folder, as the account when one is named, guarded against the
// repository's configured programs. Both runs end early when the request they serve is dropped.
Result<GitRun> run_git(const std::filesystem::path& folder, std::vector<std::string> args,
                       const std::optional<std::string>& account) {
  // Messages name just the first argument, so a timed-out `git worktree add` reads "git worktree
  // timed out after 600 s". An empty argument list gives an empty name.
  const std::string verb = args.empty() ? std::string() : args.front();
  // The lookup callback can answer a failure only with nullopt, so the reason leaves through this
  // variable.
  std::optional<Error> lookup_error;
  // The lookups run in the same folder and under the same account as the command itself, so they
  // read the settings that command will meet.
  auto full = git_config::guarded_command(args, [&](const std::vector<std::string>& lookup)
                                                    -> std::optional<git_config::LookupRun> {
    auto options = git_options(folder, lookup, account);
    if (!options) {
      lookup_error = std::move(options.error());
      return std::nullopt;
    }
    auto listed = platform::run_until_stopped(std::move(*options), "", kLookupLimit, kGitOutputLimit,
                                              platform::current_run_stop());
    if (!listed) {
      lookup_error = std::move(listed.error());
      return std::nullopt;
    }
    if (listed->stopped) {
      lookup_error = Error(fmt::format("git {} was stopped: its request was dropped", verb));
      return std::nullopt;
    }
    return git_config::lookup_run_of(std::move(listed));
  });
  // Tested before `full`, so that a failed lookup reports its own cause and not the general
  // message below.
  if (lookup_error) return std::unexpected(std::move(*lookup_error));
  if (!full) return fail("git config could not list the repository's settings");
  auto options = git_options(folder, std::move(*full), account);
  if (!options) return std::unexpected(std::move(options.error()));
  auto ran = platform::run_until_stopped(std::move(*options), "", kGitLimit, kGitOutputLimit, platform::current_run_stop());
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->stopped) return failf("git {} was stopped: its request was dropped", verb);
  if (ran->timed_out) return failf("git {} timed out after {} s", verb, kGitLimit.count());
  if (ran->output_exceeded) return failf("git {} wrote more than {} MiB of output", verb, kGitOutputLimit >> 20);
  return GitRun{.status = ran->status, .errors = std::move(ran->err)};
}

// `.zaph` is chosen only when it exists and `.wendro` does not; with neither, the answer is
// `.wendro`. The error_code overload makes a failed check count as "not there" instead of
// throwing.
std::string config_dir_name(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::exists(folder / ".wendro", ec)) return ".wendro";
  if (std::filesystem::exists(folder / ".zaph", ec)) return ".zaph";
  return ".wendro";
}

}  // namespace

// Best effort: the caller gets no result, and a failure is only logged. `--force` lets git remove
// a worktree that already holds changed or untracked files. The branch stays in the repository.
void remove_teammate_worktree(const std::filesystem::path& lead_folder, const std::optional<std::string>& account,
                              const std::filesystem::path& worktree) {
  auto run = run_git(lead_folder, {"worktree", "remove", "--force", "--", worktree.string()}, account);
  // Two kinds of failure meet here: without a run the Result's error is logged, with a non-zero
  // exit git's own error text.
  if (!run || !run->status.success())
    team_log().warn("could not remove a teammate's worktree after a failed spawn",
                    {kv("worktree", worktree.string()),
                     kv("error", run ? std::string(text::trim_space(run->errors)) : run.error().to_string())});
}

// Works out the names without creating anything. Lead id "0a1b2c3d-77" and slug "docs" give the
// path `.wendro/worktrees/team-0a1b2c3d-docs`, relative to the lead's folder, and the branch
// `team/0a1b2c3d/docs`. An id shorter than eight characters is used whole.
TeammateWorktree teammate_worktree_place(const std::filesystem::path& lead_folder, std::string_view lead_id,
                                         std::string_view slug) {
  const std::string lead8(lead_id.substr(0, 8));
  return {.path = std::filesystem::path(config_dir_name(lead_folder)) / "worktrees" /
                  ("team-" + lead8 + "-" + std::string(slug)),
          .branch = "team/" + lead8 + "/" + std::string(slug)};
}

// Asks git first whether the folder is in a repository, so that this common case gets a plain
// message, then adds the worktree on a new branch. `-b` makes git refuse a branch name that
// already exists, which comes back as an error.
Result<std::filesystem::path> create_teammate_worktree(const std::filesystem::path& lead_folder, std::string_view lead_id,
                                                       std::string_view slug, const std::optional<std::string>& account) {
  auto top = run_git(lead_folder, {"rev-parse", "--show-toplevel"}, account);
  if (!top) return std::unexpected(std::move(top.error()));
  if (!top->status.success())
    return failf("{} is not a git repository, so a teammate cannot get its own worktree", lead_folder.string());
  const auto place = teammate_worktree_place(lead_folder, lead_id, slug);
  // The worktree lies under the lead's folder; "--" keeps the path an operand whatever it holds.
  auto added = run_git(lead_folder, {"worktree", "add", "-b", place.branch, "--", place.path.string()}, account);
  if (!added) return std::unexpected(std::move(added.error()));
  if (!added->status.success())
    return failf("git worktree add failed ({}): {}", added->status.describe(), text::trim_space(added->errors));
  // Git resolved the relative path against its working directory, the lead's folder, so joining
  // the two names the same place for the caller.
  return lead_folder / place.path;
}

}  // namespace wendro::daemon::agent
