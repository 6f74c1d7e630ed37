/*
 * Brings one branch of a project's folder into a bare repository kept by the daemon and points
 * that repository's HEAD at it. The branch travels as a bundle file: a script run as the owning
 * account writes it, the daemon takes a copy into its scratch folder, and git fetches from that
 * copy. The account is looked up first, then the mirror's lock is taken and held to the end of the
 * call. A mirror created before a later step fails stays for the next call.
 */
#include "daemon/factory/mirror/folder_mirror.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/mirror/account_files.hpp"
#include "daemon/factory/mirror/mirror_git.hpp"
#include "daemon/factory/mirror/mirror_lock.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Applies to each git run and each account script on its own, so a whole sync may take longer than
// this.
constexpr std::chrono::seconds kMirrorTimeout = 120s;
}  // namespace

// Only the project id goes into the name, so a project whose folder path changes keeps its mirror.
fs::path folder_mirror_path(const fs::path& factory_dir, const Uuid& project_id) {
  return factory_dir / "repos" / "folder" / (project_id.to_string() + ".git");
}

fs::path factory_scratch_dir(const fs::path& factory_dir) { return factory_dir / "scratch"; }

boost::asio::awaitable<Result<fs::path>> folder_mirror(fs::path factory_dir, Uuid project_id, std::string folder, std::string branch,
                                                       std::string account) {
  const fs::path mirror = folder_mirror_path(factory_dir, project_id);
  auto user = platform::lookup_account(account);
  if (!user) co_return std::unexpected(std::move(user.error()));
  auto user_dir = co_await ensure_factory_user_dir(account);
  if (!user_dir) co_return std::unexpected(std::move(user_dir.error()));
  // Taken before the bundle is written, not just before the fetch: the fetch is forced, so a call
  // that read the branch earlier but fetched later would otherwise put the mirror back to an older
  // commit.
  auto held = co_await mirror_lock(mirror);

  std::error_code ec;
  if (!fs::exists(mirror / "HEAD", ec)) {
    if (!mirror.has_parent_path()) co_return fail("mirror path has no parent");
    const fs::path parent = mirror.parent_path();
    fs::create_directories(parent, ec);
    if (ec) co_return failf("could not create the folder's mirror: {}", ec.message());
    std::vector<std::string> init = {"init", "--bare", "--quiet", mirror.string()};
    // Runs in the parent because the mirror folder does not exist yet. If HEAD merely could not be
    // checked, running init on an existing repository does not overwrite it.
    if (auto made = co_await run_git_checked(parent, std::move(init), kMirrorTimeout); !made) {
      Error e = std::move(made.error());
      co_return std::unexpected(std::move(e).context("could not create the folder's mirror"));
    }
  }

  // The account reads its folder's branch into a bundle of its own.
  const std::string name = fmt::format("sync-{}.bundle", Uuid::v4().to_string());
  // The random name keeps syncs of different projects under the same account from writing to one
  // file.
  const fs::path written = *user_dir / name;
  const std::string git = quoted_git_prefix(folder);
  std::string make = fmt::format("{} bundle create --quiet {} {}", git, sh_quote(written.string()), sh_quote("refs/heads/" + branch));
  auto made = co_await run_script_as(account, *user_dir, std::move(make), kMirrorTimeout);
  if (!made) co_return std::unexpected(std::move(made.error()));
  std::string remove = "rm -f " + sh_quote(written.string());
  // A failed bundle run may leave part of a file behind. The account removes it, and the result of
  // that is ignored so that the caller gets the git error.
  if (made->exit_code != 0) {
    (void)co_await run_script_as(account, *user_dir, std::move(remove), kMirrorTimeout);  // co_await-ok: named values
    co_return failf("could not read branch '{}' of {} as {}: {}", branch, folder, account,
                    text::trim_unicode_space(made->out + made->err));
  }
  auto copy = take_file_out_of_folder(*user, *user_dir, name, factory_scratch_dir(factory_dir));
  if (!copy) co_return std::unexpected(std::move(copy.error()));

  // The bundle carries the branch under its full ref name, so main is fetched as
  // "+refs/heads/main:refs/heads/main"; the "+" lets a rewound branch replace the mirror's newer
  // one.
  std::vector<std::string> fetch = {"fetch", "--quiet", copy->string(), fmt::format("+refs/heads/{0}:refs/heads/{0}", branch)};
  auto fetched = co_await run_git_checked(mirror, std::move(fetch), kMirrorTimeout);
  // Removed before the fetch result is looked at, so neither outcome leaves the copy in the
  // scratch folder.
  fs::remove(*copy, ec);
  if (!fetched) {
    Error e = std::move(fetched.error());
    co_return std::unexpected(std::move(e).context("could not take the folder's branch into the mirror"));
  }
  // HEAD already on the branch (the file git writes for it) needs no git run.
  std::string head_text;
  if (std::ifstream in(mirror / "HEAD"); in) head_text.assign(std::istreambuf_iterator<char>(in), {});
  // For main the file must read exactly "ref: refs/heads/main" and a newline. Other text, or a
  // file that could not be read, goes on to symbolic-ref.
  if (head_text == "ref: refs/heads/" + branch + "\n") co_return mirror;
  std::vector<std::string> head = {"symbolic-ref", "HEAD", "refs/heads/" + branch};
  if (auto pointed = co_await run_git_checked(mirror, std::move(head), kMirrorTimeout); !pointed)
    co_return std::unexpected(std::move(pointed.error()));
  co_return mirror;
}

}  // namespace wendro::factory
