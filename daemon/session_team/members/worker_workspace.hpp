#pragma once
// A worker's own folder inside the team's base folder: a git worktree on a branch of its own
// when the base folder is in a repository, else a plain sandbox folder; its removal with the
// worker or the team; and git run for the team (as the team's run-as account when it has one,
// always with an argument list and "--" before paths). Everything here blocks.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_team {

struct TeamGitOutput {
  std::string stdout_text;  // trimmed, invalid UTF-8 replaced
  std::string stderr_text;
  bool success = false;
};

// git in `folder`, with LC_ALL and LANG "C" and no input. Errors: "failed to wrap git in
// run-as-user: {}", "failed to spawn git: {}", "git {verb} wrote more than 16 MiB of output",
// and "git {verb} was stopped: its request was dropped" when the stop flag of the pool call
// (`run_blocking_until_dropped`) is raised; a git that fails or outlives its limit is
// `success` false.
Result<TeamGitOutput> run_team_git(const std::optional<std::string>& run_as, const std::string& folder,
                                   std::vector<std::string> args);

using GitRunner = std::function<Result<TeamGitOutput>(std::vector<std::string> args)>;

// ".wendro", or ".zaph" when only that one exists in the folder.
std::string project_config_dir_name(const std::string& folder);

struct WorkspaceProvision {
  std::string working_dir;
  std::optional<std::string> branch;  // only for a worktree
};

// Error: "create sandbox dir {}: {}"; every git problem falls back to the sandbox.
Result<WorkspaceProvision> provision_worker_workspace(const std::string& leader_dir, const Uuid& team_id,
                                                      const Uuid& worker_id, const std::optional<std::string>& run_as);
// Errors: "create {}: {}", the runner's, "git worktree add failed: {}" (a branch this attempt
// made is deleted again; one that existed before never is).
Result<void> add_worker_worktree(const std::string& repo_dir, const std::string& config_dir, const std::string& relative,
                                 const std::string& branch, const GitRunner& git);
// Under both ".wendro" and ".zaph"; never fails.
void remove_worker_workspace(const std::string& leader_dir, const Uuid& worker_id, const std::optional<std::string>& run_as);

}  // namespace wendro::daemon::session_team
