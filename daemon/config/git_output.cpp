#include "daemon/config/git_output.hpp"

#include <chrono>
#include <map>

#include <fmt/ranges.h>

#include "daemon/core/run_as_helper.hpp"
#include "util/git/config_programs.hpp"
#include "util/platform/process/run_until_dropped.hpp"
#include "util/platform/process/run_until_stopped.hpp"
#include "util/platform/programs/lookup.hpp"

namespace wendro::config {

namespace {

// What one run may print (standard output and error together) before it is ended.
constexpr std::size_t kGitOutputCap = std::size_t{16} << 20;

// git with exactly these arguments in the folder, as the account when one is named; `command`
// names the run in errors.
Result<GitOutput> run_git_args(const std::filesystem::path& folder, const std::optional<std::string>& user,
                               const std::vector<std::string>& command, const std::vector<std::string>& args,
                               std::chrono::seconds limit) {
  auto spawn_failed = [&](std::string_view why) {
    return failf("git {} spawn failed: {}", fmt::join(command, " "), why);
  };
  platform::ProcessOptions options;
  // The one environment of daemon git runs (no prompt, no pager, the standard transports).
  std::map<std::string, std::string> env(git_config::git_environment().begin(), git_config::git_environment().end());
  if (user) {
    auto wrapped = daemon::build_run_as_helper_command(*user, "git", args, folder.string());
    if (!wrapped) return failf("failed to wrap git in run-as-user: {}", wrapped.error());
    options.program = std::move(wrapped->program);
    options.args = std::move(wrapped->args);
    // The helper hands the program only the account's environment and what travels prefixed.
    if (auto r = daemon::defer_run_as_variables(env, git_config::git_environment_names()); !r)
      return failf("failed to wrap git in run-as-user: {}", r.error());
  } else {
    auto git = platform::find_on_path("git");
    if (!git) return spawn_failed("git was not found on the search path");
    options.program = *git;
    options.args = args;
    options.working_dir = folder;
  }
  for (auto& [name, value] : env) options.env.add(name, value);
  // Ended early, with its process group, when the request it serves is dropped (a call made
  // through run_blocking_until_dropped) or when it prints more than the daemon keeps.
  auto ran = platform::run_until_stopped(std::move(options), "", limit, kGitOutputCap, platform::current_run_stop());
  if (!ran) return spawn_failed(ran.error().message());
  if (ran->stopped) return failf("git {} was stopped: its request was dropped", fmt::join(command, " "));
  if (ran->output_exceeded) return failf("git {} wrote more than {} MiB of output", fmt::join(command, " "), kGitOutputCap >> 20);
  if (ran->timed_out) return failf("git {} did not finish within {}s", fmt::join(command, " "), limit.count());
  return GitOutput{ran->status, std::move(ran->out), std::move(ran->err)};
}

}  // namespace

Result<GitOutput> run_git_output(const std::filesystem::path& folder, const std::optional<std::string>& user,
                                 const std::vector<std::string>& command, std::chrono::seconds limit) {
  // The repository's configuration names no program this run starts. A lookup that could not
  // start fails the run with its own error; one that git refused, with git's words.
  std::optional<Error> failed;
  auto args = git_config::guarded_command(command, [&](const std::vector<std::string>& lookup)
                                                       -> std::optional<git_config::LookupRun> {
    auto listed = run_git_args(folder, user, command, lookup, limit);
    if (!listed) {
      failed = std::move(listed.error());
      return std::nullopt;
    }
    if (listed->status.signal || !git_config::config_lookup_succeeded(listed->status.code)) {
      failed = Error(fmt::format("git {} failed: the repository's settings could not be listed: {}",
                                 fmt::join(command, " "), listed->err));
      return std::nullopt;
    }
    return git_config::LookupRun{listed->status.code, std::move(listed->out)};
  });
  if (!args) return std::unexpected(failed.value_or(Error("git config could not list the repository's settings")));
  return run_git_args(folder, user, command, *args, limit);
}

}  // namespace wendro::config
