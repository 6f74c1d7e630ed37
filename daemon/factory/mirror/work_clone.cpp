/*
 * Moves commits between the daemon's mirror and repositories owned by an OS account, with git
 * bundles as the carrier. On the way out, hand_bundle writes the refs to the daemon's scratch
 * folder and puts that file into a folder of the account, where a shell script run as the account
 * clones or fetches from it and then deletes it. On the way back, the account bundles its own
 * commits, and the daemon copies the file out and fetches it into the mirror. Pushing needs no
 * bundle, as the account already holds the commits. No state is kept between calls, and outgoing
 * bundles get a fresh UUID in their names, so overlapping calls do not share a file.
 */
#include "daemon/factory/mirror/work_clone.hpp"

#include <system_error>

#include <fmt/format.h>

#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/mirror/account_files.hpp"
#include "daemon/factory/mirror/folder_mirror.hpp"
#include "daemon/factory/mirror/mirror_git.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/unicode.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One limit covers a whole account script, so in prepare_work_clone the clone, the checkout and
// the caller's `then` share these 120 seconds.
constexpr std::chrono::seconds kGitTimeout = 120s;
// Longer than the other limit because a push talks to a remote, while the rest of the git work
// here reads local bundles.
constexpr std::chrono::seconds kPushTimeout = 600s;
constexpr std::string_view kAgentBundle = "factory.bundle";  // in the clone's top folder, while it is copied

// Joins both streams, standard error last, so the message holds whatever git or a caller's script
// printed. The result is copied into its own string while the joined temporary is still alive.
std::string trimmed_output(const platform::CapturedOutput& out) { return std::string(text::trim_unicode_space(out.out + out.err)); }

// The mirror's `refs` bundled by the daemon and handed to the account as `name` in `folder`.
boost::asio::awaitable<Result<void>> hand_bundle(const fs::path& factory_dir, const fs::path& mirror, std::vector<std::string> refs,
                                                 const platform::Account& account, const fs::path& folder, const std::string& name) {
  std::error_code ec;
  const fs::path scratch = factory_scratch_dir(factory_dir);
  // A folder that already exists is no error, so this needs no check beforehand.
  fs::create_directories(scratch, ec);
  if (ec) co_return failf("could not create {}: {}", scratch.string(), ec.message());
  const fs::path copy = scratch / (Uuid::v4().to_string() + ".bundle");
  std::vector<std::string> args = {"bundle", "create", "--quiet", copy.string()};
  args.insert(args.end(), refs.begin(), refs.end());
  auto made = co_await run_git_checked(mirror, std::move(args), kGitTimeout);
  // The hand-over is tried only when git made the bundle; otherwise git's error takes its place
  // and passes through the same cleanup.
  Result<void> put = made ? put_file_into_folder(copy, account, folder, name) : Result<void>(std::unexpected(std::move(made.error())));
  // The scratch copy goes after success and failure alike. The error code is ignored on purpose of
  // the result: `put` alone decides what the caller sees.
  fs::remove(copy, ec);
  co_return put;
}

}  // namespace

boost::asio::awaitable<Result<void>> prepare_work_clone(WorkClone clone, std::string base, std::string branch, bool from_origin,
                                                        std::string commit_name, std::string commit_email, std::string then) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link also counts as existing. Only
  // a definite "not found" passes; a status that cannot be read is refused with the same message.
  if (fs::symlink_status(clone.folder, ec).type() != fs::file_type::not_found) co_return failf("{} already exists", clone.folder.string());
  // The bundle is placed beside the future clone, so a parent is required: "work" has none, and
  // "/srv/work/" ends in a slash and so has no file name.
  if (!clone.folder.has_parent_path() || !clone.folder.has_filename()) co_return fail("work path has no parent");
  const fs::path parent = clone.folder.parent_path();
  auto account = platform::lookup_account(clone.account);
  if (!account) co_return std::unexpected(std::move(account.error()));

  std::vector<std::string> refs = {"refs/heads/" + base};
  // The branch needs its own ref in the bundle only when it starts from the mirror's copy. With
  // base "main" and branch "fix" the bundle then carries refs/heads/main and refs/heads/fix.
  if (from_origin && branch != base) refs.push_back("refs/heads/" + branch);
  const std::string name = fmt::format(".clone-{}.bundle", Uuid::v4().to_string());
  if (auto handed = co_await hand_bundle(clone.factory_dir, clone.mirror, std::move(refs), *account, parent, name); !handed) {
    Error e = std::move(handed.error());
    co_return std::unexpected(std::move(e).context("could not clone the mirror"));
  }
  // The account clones the bundle itself, so the clone is its own; the bundle goes either way.
  const std::string bundle = (parent / name).string();
  // Without a start point, `git checkout -b` begins at HEAD, which `clone --branch` has left on
  // the base.
  const std::string start = from_origin ? " " + sh_quote("origin/" + branch) : std::string();
  std::string identity = fmt::format("git checkout --quiet -b {}{} && git config user.name {} && git config user.email {}", sh_quote(branch),
                                     start, sh_quote(commit_name), sh_quote(commit_email));
  // `then` is joined unquoted because it is script text, unlike the names above, which are quoted
  // as single words. It runs only after the identity is set, and if it holds several commands, its
  // own last status decides the outcome.
  if (!then.empty()) identity += " && " + then;
  // One run of the account's shell: a failed clone names the clone, a later failure its script.
  std::string script = fmt::format("git clone --quiet --branch {0} {1} {2}; status=$?; rm -f {1}; [ $status -eq 0 ] || exit 97; cd {2} && {3}",
                                   sh_quote(base), sh_quote(bundle), sh_quote(clone.folder.string()), identity);
  // The script starts in the parent because the clone folder does not exist yet, and enters it
  // after cloning. It saves git's status before `rm`, which would otherwise overwrite `$?`.
  auto ran = co_await run_script_as(clone.account, parent, std::move(script), kGitTimeout);  // co_await-ok: named values
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  // 97 is the script's own mark for a failed clone, so it has to be tested before the general
  // non-zero case.
  if (ran->exit_code == 97) co_return std::unexpected(Error("git clone failed: " + trimmed_output(*ran)).context("could not clone the mirror"));
  // The message quotes the whole command chain, `then` included. The new folder is left in place,
  // so another call for the same path ends in "already exists" until someone removes it.
  if (ran->exit_code != 0) co_return failf("`{}` failed: {}", identity, trimmed_output(*ran));
  co_return Result<void>{};
}

// Takes the same steps as prepare_work_clone, but bundles a single ref and stops after the clone,
// so no special exit code is needed to tell the stages apart.
boost::asio::awaitable<Result<void>> clone_owner_checkout(WorkClone clone, std::string branch) {
  std::error_code ec;
  if (fs::symlink_status(clone.folder, ec).type() != fs::file_type::not_found) co_return failf("{} already exists", clone.folder.string());
  if (!clone.folder.has_parent_path() || !clone.folder.has_filename()) co_return fail("work path has no parent");
  const fs::path parent = clone.folder.parent_path();
  auto account = platform::lookup_account(clone.account);
  if (!account) co_return std::unexpected(std::move(account.error()));
  const std::string name = fmt::format(".checkout-{}.bundle", Uuid::v4().to_string());
  std::vector<std::string> refs = {"refs/heads/" + branch};
  if (auto handed = co_await hand_bundle(clone.factory_dir, clone.mirror, std::move(refs), *account, parent, name); !handed) {
    Error e = std::move(handed.error());
    co_return std::unexpected(std::move(e).context("could not clone the mirror"));
  }
  const std::string bundle = (parent / name).string();
  // git's status is saved and handed back at the end; otherwise a successful `rm` would make a
  // failed clone look like success.
  std::string script = fmt::format("git clone --quiet --branch {0} {1} {2}; status=$?; rm -f {1}; exit $status", sh_quote(branch),
                                   sh_quote(bundle), sh_quote(clone.folder.string()));
  auto ran = co_await run_script_as(clone.account, parent, std::move(script), kGitTimeout);  // co_await-ok: named values
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (ran->exit_code != 0) co_return std::unexpected(Error("git clone failed: " + trimmed_output(*ran)).context("could not clone the mirror"));
  co_return Result<void>{};
}

// A clone made from a bundle records that bundle's path as its origin, and the bundle is deleted
// afterwards. The fetch therefore names a new bundle and the full refspec instead of relying on
// the recorded remote.
boost::asio::awaitable<Result<void>> refresh_clone_origin(WorkClone clone, std::string branch) {
  auto account = platform::lookup_account(clone.account);
  if (!account) co_return std::unexpected(std::move(account.error()));
  if (!clone.folder.has_parent_path()) co_return fail("work path has no parent");
  const fs::path parent = clone.folder.parent_path();
  const std::string name = fmt::format(".origin-{}.bundle", Uuid::v4().to_string());
  std::vector<std::string> refs = {"refs/heads/" + branch};
  if (auto handed = co_await hand_bundle(clone.factory_dir, clone.mirror, std::move(refs), *account, parent, name); !handed)
    co_return std::unexpected(std::move(handed.error()));
  const std::string bundle = (parent / name).string();
  // For "main" the refspec is +refs/heads/main:refs/remotes/origin/main. The plus lets the
  // tracking ref move even when the mirror's branch was rewritten; local branches and the work
  // tree stay as they are.
  std::string fetch = fmt::format("git fetch --quiet --no-tags {} {}; status=$?; rm -f {}; exit $status", sh_quote(bundle),
                                  sh_quote(fmt::format("+refs/heads/{0}:refs/remotes/origin/{0}", branch)), sh_quote(bundle));
  auto fetched = co_await run_script_checked(clone.account, clone.folder, std::move(fetch));
  if (!fetched) co_return std::unexpected(std::move(fetched.error()).context("could not bring the target into the clone"));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<std::string>> take_agent_commits(WorkClone clone, std::string since, std::string branch) {
  auto account = platform::lookup_account(clone.account);
  if (!account) co_return std::unexpected(std::move(account.error()));
  const std::string bundle = sh_quote(std::string(kAgentBundle));
  // The bundle name is fixed, so a leftover from an earlier run is removed first. A range such as
  // abc..fix holds what `fix` has and `abc` lacks, and the mirror must already have the commits it
  // builds on. git refuses to write an empty bundle, so having no new commits ends in an error.
  std::string make = fmt::format("rm -f {0} && git bundle create --quiet {0} {1}", bundle, sh_quote(fmt::format("{}..{}", since, branch)));
  if (auto made = co_await run_script_checked(clone.account, clone.folder, std::move(make)); !made) {
    Error e = std::move(made.error());
    co_return std::unexpected(std::move(e).context("could not bundle the agent's commits"));
  }
  // The bundle leaves the clone at once: left in the work tree, the agent's next `git add -A`
  // would commit it.
  auto copy = take_file_out_of_folder(*account, clone.folder, kAgentBundle, factory_scratch_dir(clone.factory_dir));
  if (!copy) co_return std::unexpected(std::move(copy.error()));
  std::vector<std::string> fetch = {"fetch", "--quiet", copy->string(), fmt::format("+refs/heads/{0}:refs/heads/{0}", branch)};
  auto fetched = co_await run_git_checked(clone.mirror, std::move(fetch), kGitTimeout);
  std::error_code ec;
  // Removed before the fetch result is looked at, so the scratch copy goes on both paths.
  fs::remove(*copy, ec);
  if (!fetched) {
    Error e = std::move(fetched.error());
    co_return std::unexpected(std::move(e).context("could not take the agent's commits"));
  }
  // The head is read by a second git call, so it matches what was just fetched only while nothing
  // else moves the branch; the lock held by callers covers both steps.
  std::vector<std::string> head = {"rev-parse", "refs/heads/" + branch};
  auto sha = co_await run_git_checked(clone.mirror, std::move(head), kGitTimeout);
  if (!sha) co_return std::unexpected(std::move(sha.error()));
  co_return std::string(text::trim_unicode_space(*sha));
}

boost::asio::awaitable<Result<void>> push_as_user(std::string account, fs::path run_in, std::string repo, std::string remote,
                                                  std::string refspec) {
  // Both settings apply to this one command. They make git and Git Credential Manager fail when
  // credentials are missing, where a prompt nobody can answer would block until the timeout.
  std::string push = fmt::format("GIT_TERMINAL_PROMPT=0 GCM_INTERACTIVE=never {} push --quiet {} {}", quoted_git_prefix(repo), sh_quote(remote),
                                 sh_quote(refspec));
  auto pushed = co_await run_script_as(account, run_in, std::move(push), kPushTimeout);  // co_await-ok: named values
  if (!pushed) co_return std::unexpected(std::move(pushed.error()));
  if (pushed->exit_code != 0) co_return failf("could not push to {}: {}", remote, trimmed_output(*pushed));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> put_branch_into_folder(fs::path factory_dir, fs::path mirror, std::string account, std::string branch,
                                                            std::string folder) {
  auto user = platform::lookup_account(account);
  if (!user) co_return std::unexpected(std::move(user.error()));
  // The folder has to exist before hand_bundle puts the file there. It also serves as the script's
  // working folder, while the git prefix points at the checkout.
  auto user_dir = co_await ensure_factory_user_dir(account);
  if (!user_dir) co_return std::unexpected(std::move(user_dir.error()));
  const std::string name = fmt::format("put-{}.bundle", Uuid::v4().to_string());
  std::vector<std::string> refs = {"refs/heads/" + branch};
  if (auto handed = co_await hand_bundle(factory_dir, mirror, std::move(refs), *user, *user_dir, name); !handed) {
    Error e = std::move(handed.error());
    co_return std::unexpected(std::move(e).context("could not bundle the branch"));
  }
  const std::string bundle = (*user_dir / name).string();
  // The plus replaces the checkout's branch even when that branch has commits the mirror lacks.
  // git refuses to fetch into a branch that is checked out there, which comes back as the "could
  // not put" error.
  std::string fetch = fmt::format("{0} fetch --quiet --no-tags {1} {2}; status=$?; rm -f {1}; exit $status", quoted_git_prefix(folder),
                                  sh_quote(bundle), sh_quote(fmt::format("+refs/heads/{0}:refs/heads/{0}", branch)));
  auto ran = co_await run_script_as(account, *user_dir, std::move(fetch), kGitTimeout);  // co_await-ok: named values
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (ran->exit_code != 0) co_return failf("could not put {} into {}: {}", branch, folder, trimmed_output(*ran));
  co_return Result<void>{};
}

}  // namespace wendro::factory
