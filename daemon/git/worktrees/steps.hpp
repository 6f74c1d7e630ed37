#pragma once
// The git steps the worktree requests are made of, each run as the project's account in one
// folder. All of them block: the requests call them on the blocking pool.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/git/runner.hpp"
#include "protocol/git/worktree_info.hpp"
#include "util/error.hpp"

namespace wendro::daemon::git {

// A fetch gives up (and kills git) after this long: a remote that waits for credentials must
// not hold a worktree request for ever.
inline constexpr std::chrono::seconds kWorktreeFetchLimit{90};

// One git run in `dir` as `run_as`, to its end.
Result<GitOutput> run_worktree_git(const std::optional<std::string>& run_as, const fs::path& dir,
                                   const std::vector<std::string>& args, GitRun kind = GitRun::read);

// Nothing when `dir` lies in a git repository. Texts: "{} is not a git repository. Pick a
// project that is a git checkout", "git rev-parse failed (code {}): {}", or the runner's.
std::optional<std::string> ensure_git_repo(const std::optional<std::string>& run_as, const fs::path& dir);

// "git fetch --no-tags origin <ref>" that never prompts and ends after `limit`. `ref` is a
// branch name or a refspec the caller checked. Texts: "git fetch origin {} gave no answer in
// {}s. ...", "failed to spawn git: {}", "git fetch origin {} failed (code {}): {}".
std::optional<std::string> fetch_origin_branch(const std::optional<std::string>& run_as, const fs::path& dir,
                                             const std::string& ref,
                                             std::chrono::seconds limit = kWorktreeFetchLimit);
inline std::optional<std::string> fetch_from_origin(const std::optional<std::string>& run_as, const fs::path& dir,
                                                    const std::string& ref, std::chrono::seconds limit = kWorktreeFetchLimit) {
  return fetch_origin_branch(run_as, dir, ref, limit);
}

// The commit checked out in `dir`; empty when git cannot tell.
std::string worktree_head_sha(const std::optional<std::string>& run_as, const fs::path& dir);
// Whether `dir` has changes; false when git cannot read it.
bool worktree_is_dirty(const std::optional<std::string>& run_as, const fs::path& dir);

// Stores the worktree's row (replacing one with the same path); a failure is only logged.
void persist_worktree(const db::DatabaseHandle& db, const WorktreeInfo& info);

// git's own rules for a branch name a client sends, without asking git: not empty, at most 255
// bytes, no leading "+", "-" or "/", no trailing ".", "/" or ".lock", no "..", and none of
// space, "~", "^", ":", "?", "*", "[", "\" or a control character.
bool is_valid_branch_name(std::string_view name);

}  // namespace wendro::daemon::git
