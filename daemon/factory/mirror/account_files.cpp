/*
 * Moves files between a folder that an OS account controls and folders of the daemon. The folder
 * is opened once per operation and checked on its descriptor, and the work inside it then goes
 * through that descriptor, so renaming the path midway cannot redirect it. Files coming out are
 * checked and copied under a fresh name; files going in are created new and given to the account
 * before their bytes are written. A copy that fails is deleted, so callers never receive a
 * half-written file.
 */
#include "daemon/factory/mirror/account_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/uuid.hpp"

namespace wendro::factory {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Reads errno at the moment of the call, so it must run before any other system call that could
// overwrite the value.
std::string errno_text() { return std::generic_category().message(errno); }

// The account's folder opened as a directory, refusing a link in its last segment and a folder
// of anyone else's.
Result<platform::UniqueFd> open_account_folder(const platform::Account& account, const fs::path& folder) {
  platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    // The open has already been refused here. Depending on the platform a link gives either error,
    // and so can a plain file, so lstat is used only to choose the clearer message.
    if (errno == ELOOP || errno == ENOTDIR) {
      struct stat st {};
      if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return failf("could not open {}: it is a symbolic link", folder.string());
    }
    return failf("could not open {}: {}", folder.string(), errno_text());
  }
  // Asks the open descriptor, not the path, so the owner checked belongs to the very folder that
  // later openat and unlinkat calls use.
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return failf("could not open {}: {}", folder.string(), errno_text());
  if (st.st_uid != account.uid) return failf("could not open {}: it is not {}'s folder", folder.string(), account.name);
  return dir;
}

// Copies until end of file. A write may take fewer bytes than asked: if 65536 were read and 40000
// written, the next write starts at offset 40000 with 25536 left. Interrupted calls are repeated.
// On an error the output keeps what was written so far, so the caller has to delete it.
Result<void> copy_bytes(int in, int out, const std::string& what) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failf("could not read {}: {}", what, errno_text());
    if (n == 0) return {};
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failf("could not write {}: {}", what, errno_text());
      done += w;
    }
  }
}

// The bundles this folder's hand-overs name ("sync-", "put-", ".clone-", ".origin-"), once
// they are an hour old: no call keeps one that long, so a daemon that stopped left them.
void remove_stale_bundles(int dir) {
  // closedir also closes the descriptor given to fdopendir, so a duplicate is handed over and the
  // caller's stays open. Both share one read position, so a second scan of the same descriptor
  // would start where this one ended.
  const int listed = ::dup(dir);
  if (listed < 0) return;
  DIR* entries = ::fdopendir(listed);
  if (!entries) {
    ::close(listed);
    return;
  }
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (!name.ends_with(".bundle")) continue;
    if (!(name.starts_with("sync-") || name.starts_with("put-") || name.starts_with(".clone-") || name.starts_with(".origin-"))) continue;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Age comes from the last modification: 59 minutes is kept, 61 is removed. A time in the
    // future gives a negative age and is kept too.
    if (now - std::chrono::system_clock::from_time_t(st.st_mtime) < std::chrono::hours(1)) continue;
    ::unlinkat(dir, entry->d_name, 0);
  }
  ::closedir(entries);
}

// A slash has to be refused because O_NOFOLLOW guards only the last segment of a name; "a/b" could
// still pass through a linked "a".
bool plain_name(std::string_view name) { return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos; }

}  // namespace

boost::asio::awaitable<Result<fs::path>> ensure_factory_user_dir(std::string account) {
  // The "x" is a placeholder: only the parent of the resulting path is used.
  auto dir = join_display(account, "x");
  if (!dir) co_return std::unexpected(std::move(dir.error()));
  const fs::path folder = dir->parent_path();
  // Already there as the account's own folder (no link): nothing to run, only what a daemon
  // stopped half way through a hand-over left behind goes.
  if (auto user = platform::lookup_account(account); user) {
    if (auto open = open_account_folder(*user, folder)) {
      remove_stale_bundles(open->get());
      co_return folder;
    }
  }
  // Runs as the account so that the new folder belongs to it, which the owner check in
  // open_account_folder requires. A folder that already exists keeps its mode.
  std::string script = "mkdir -p -m 700 " + sh_quote(folder.string());
  const fs::path home;  // the account's home
  auto made = co_await run_script_as(account, home, std::move(script), 60s);
  if (!made) co_return std::unexpected(std::move(made.error()));
  if (made->exit_code != 0) co_return failf("could not make the factory folder {}: {}", folder.string(), made->err);
  co_return folder;
}

Result<fs::path> stage_bundle_file(const platform::Account& account, const fs::path& folder, std::string_view name,
                                   const fs::path& destination) {
  if (!plain_name(name)) return failf("{} is not a file name", name);
  auto dir = open_account_folder(account, folder);
  if (!dir) return std::unexpected(std::move(dir.error()));
  const std::string what = (folder / std::string(name)).string();
  // Opening a named pipe for reading would otherwise wait for a writer; O_NONBLOCK returns at
  // once, and the regular-file check below then refuses it.
  platform::UniqueFd in(::openat(dir->get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!in) return failf("could not open {}: {}", what, errno_text());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return failf("could not read {}: {}", what, errno_text());
  // A link count above 1 means the same file has another name somewhere, perhaps outside this
  // folder, so it is refused even when the owner matches.
  if (!S_ISREG(st.st_mode) || st.st_uid != account.uid || st.st_nlink != 1)
    return failf("{} is not a plain file of {}", what, account.name);
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return failf("could not create {}: {}", destination.string(), ec.message());
  // The random name together with O_EXCL means that no existing file in the destination is ever
  // overwritten.
  const fs::path copy = destination / (Uuid::v4().to_string() + ".bundle");
  platform::UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return failf("could not write {}: {}", copy.string(), errno_text());
  if (auto copied = copy_bytes(in.get(), out.get(), copy.string()); !copied) {
    ::unlink(copy.c_str());
    return std::unexpected(std::move(copied.error()));
  }
  return copy;
}

Result<fs::path> take_file_out_of_folder(const platform::Account& account, const fs::path& folder, std::string_view name,
                                         const fs::path& scratch) {
  auto copy = stage_bundle_file(account, folder, name, scratch);
  // Staging has already refused such a name, but its error does not stop this function, so the
  // name is tested again before it reaches unlinkat.
  if (!plain_name(name)) return copy;
  // Only the name in the account's own folder is removed, never what a link would point at.
  if (auto dir = open_account_folder(account, folder)) ::unlinkat(dir->get(), std::string(name).c_str(), 0);  // a failed removal only leaves the file
  return copy;
}

Result<void> put_file_into_folder(const fs::path& source, const platform::Account& account, const fs::path& folder,
                                  std::string_view name) {
  if (!plain_name(name)) return failf("{} is not a file name", name);
  auto dir = open_account_folder(account, folder);
  if (!dir) return std::unexpected(std::move(dir.error()));
  platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return failf("could not open {}: {}", source.string(), errno_text());
  const std::string file(name);
  const std::string what = (folder / file).string();
  // The old name is removed first because the O_EXCL create below fails on an existing one.
  // Writing into the old file instead could reach whatever it is linked to. If a later step fails,
  // the earlier file is already gone.
  if (::unlinkat(dir->get(), file.c_str(), 0) != 0 && errno != ENOENT) return failf("could not replace {}: {}", what, errno_text());
  platform::UniqueFd out(::openat(dir->get(), file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return failf("could not write {}: {}", what, errno_text());
  // A daemon running as root hands the file to the account; otherwise the account is its own.
  if (::geteuid() != account.uid && ::fchown(out.get(), account.uid, account.gid) != 0) {
    // Saved before unlinkat, which may change errno.
    const std::string why = errno_text();
    ::unlinkat(dir->get(), file.c_str(), 0);
    return failf("could not give {} to {}: {}", what, account.name, why);
  }
  if (auto copied = copy_bytes(in.get(), out.get(), what); !copied) {
    ::unlinkat(dir->get(), file.c_str(), 0);
    return std::unexpected(std::move(copied.error()));
  }
  return {};
}

}  // namespace wendro::factory
