/*
 * Turns a set of file changes into one commit and delivers it. Each change is applied in the work
 * clone by a script run as the clone's account, then one last script stages and commits them
 * together. Delivery follows in a fixed order: the commit goes into the mirror, from there into
 * the owner's folder, and then to the remote if the project has one. The mirror's lock covers only
 * the first two of these steps.
 */
#include "daemon/factory/mirror/publish.hpp"

#include <fmt/format.h>

#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/mirror/account_files.hpp"
#include "daemon/factory/mirror/mirror_git.hpp"
#include "daemon/factory/mirror/mirror_lock.hpp"
#include "daemon/factory/stages/folder_run.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::seconds kScriptTimeout = 120s;
// Printed by the commit script when nothing is staged, so that this case can be told from a real
// git failure.
constexpr std::string_view kSame = "WENDRO_SAME";

std::string trimmed(const platform::CapturedOutput& out) { return std::string(text::trim_unicode_space(out.out + out.err)); }

}  // namespace

boost::asio::awaitable<Result<void>> commit_files(WorkClone clone, std::string base, std::vector<FileChange> changes, FilesCommit commit) {
  if (changes.empty()) co_return fail("the change names no file");
  // The files written in the clone by its account; the contents travel on standard input.
  std::string paths;
  // One script per change, stopping at the first failure; files written before it stay in the
  // clone uncommitted.
  for (auto& change : changes) {
    const std::string quoted = sh_quote(change.path);
    // A removal is staged by its own `git rm`; naming it to `git add` again would fail the add.
    if (change.content) paths += (paths.empty() ? "" : " ") + quoted;
    // The parent folders are made first, and "&&" skips the write if that fails. The quoted path
    // also works inside the double quotes, because the shell parses the text within $(...) afresh.
    // For a removal, --ignore-unmatch makes a path git does not track count as done.
    std::string script = change.content ? fmt::format("mkdir -p \"$(dirname {0})\" && cat > {0}", quoted)
                                         : fmt::format("git rm --quiet --ignore-unmatch -- {}", quoted);
    std::string input = change.content ? std::move(*change.content) : std::string();
    auto wrote = co_await run_script_as(clone.account, clone.folder, std::move(script), kScriptTimeout, std::move(input));  // co_await-ok: named values
    if (!wrote) co_return std::unexpected(std::move(wrote.error()));
    if (wrote->exit_code != 0) co_return failf("could not write {}: {}", change.path, trimmed(*wrote));
  }
  // A failed add ends the script: a commit after it would hold only part of the change.
  const std::string add = paths.empty() ? std::string() : fmt::format("git add -A -- {} || exit 1; ", paths);
  // "git diff --cached --quiet" succeeds when the index equals HEAD, so success means there is
  // nothing to commit. For a.md and b.md the script begins with git add -A -- 'a.md' 'b.md' ||
  // exit 1; while a change made only of removals starts directly at the diff.
  std::string script = fmt::format("{}if git diff --cached --quiet; then echo {}; exit 3; fi; git commit --quiet -m {}", add, kSame,
                                   sh_quote(commit.message));
  auto committed = co_await run_script_as(clone.account, clone.folder, std::move(script), kScriptTimeout);  // co_await-ok: named values
  if (!committed) co_return std::unexpected(std::move(committed.error()));
  if (committed->exit_code != 0) {
    // Decided by the printed marker, not by exit code 3.
    if ((committed->out + committed->err).find(kSame) != std::string::npos)
      co_return failf("the repository already has {} on {}", commit.what, base);
    co_return failf("could not commit {}: {}", commit.what, trimmed(*committed));
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<std::string>> publish_files(FactoryProject project, WorkClone clone, std::string base, std::string branch,
                                                          std::vector<FileChange> changes, FilesCommit commit) {
  // Checked before the commit, so a project without a folder target fails with its clone
  // untouched.
  auto target = folder_target(project);
  if (!target) co_return fail("publishing to a forge project's repository needs its forge account, which this node does not run yet");
  // Copied because commit is moved into the next call while the closing texts still need it.
  const std::string what = commit.what;
  auto committed = co_await commit_files(clone, base, std::move(changes), std::move(commit));
  if (!committed) co_return std::unexpected(std::move(committed.error()));

  auto user_dir = co_await ensure_factory_user_dir(clone.account);
  if (!user_dir) co_return std::unexpected(std::move(user_dir.error()));
  {
    // The lock spans both steps so that another call using it cannot change the branch in the
    // mirror between taking it in and handing it on. It is released before the push, so a slow
    // remote does not hold up the mirror.
    auto held = co_await mirror_lock(clone.mirror);
    std::string since = "origin/" + base;
    auto taken = co_await take_agent_commits(clone, std::move(since), branch);
    if (!taken) co_return std::unexpected(std::move(taken.error()));
    auto put = co_await put_branch_into_folder(clone.factory_dir, clone.mirror, clone.account, branch, target->folder);
    if (!put) co_return std::unexpected(std::move(put.error()));
  }
  // Without a remote the work ends in the owner's folder, and the text names the branch to merge.
  if (!target->remote) co_return fmt::format("Committed {} to {} in {}; merge it into {}", what, branch, target->folder, target->target);

  // The "+" lets the push replace a remote branch of the same name that has other commits. If the
  // push fails, the commit is already in the owner's folder.
  const std::string refspec = fmt::format("+refs/heads/{0}:refs/heads/{0}", branch);
  if (auto pushed = co_await push_as_user(clone.account, *user_dir, target->folder, *target->remote, refspec); !pushed)
    co_return std::unexpected(std::move(pushed.error()));
  co_return fmt::format("Committed {} to {} in {} and pushed it to {}", what, branch, target->folder, *target->remote);
}

}  // namespace wendro::factory
