#include "util/platform/files/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

#include "util/platform/sys_error.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::platform {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

Result<void> check_owner_only(const struct stat& st, const fs::path& path, bool want_dir) {
  if (want_dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return failf("{} is not a {}", path.string(), want_dir ? "folder" : "regular file");
  }
  if (st.st_uid != ::geteuid()) {
    return failf("{} is owned by uid {}, not by this account (uid {})", path.string(), st.st_uid,
                 ::geteuid());
  }
  if ((st.st_mode & 077) != 0) {
    return failf("{} is accessible to group or others (mode {:04o})", path.string(),
                 st.st_mode & 07777);
  }
  return {};
}

// Opens a folder without following a link in its last component.
Result<UniqueFd> open_dir_nofollow(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    int err = errno;
    if (err == ELOOP || err == ENOTDIR) return failf("{} is not a folder (or is a link)", dir.string());
    return fail_errno(err, "opening folder {}", dir.string());
  }
  return fd;
}

// Opens the folder that holds `path`.
Result<UniqueFd> open_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail_errno(errno, "opening folder {}", parent.string());
  return fd;
}

std::string temp_name(const std::string& base) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".{}.tmp-{:016x}", base, rng());
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno, "writing");
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A temporary owner-only file in `dirfd`, holding `bytes`, flushed to disk. On success the
// caller owns the name and must rename, link or remove it.
Result<std::string> write_temp(int dirfd, const fs::path& path, std::string_view bytes) {
  std::string name;
  UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    name = temp_name(path.filename().string());
    fd.reset(::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      kFileMode));
    if (!fd && errno != EEXIST) return fail_errno(errno, "creating temporary file for {}", path.string());
  }
  if (!fd) return failf("creating temporary file for {}: no free name", path.string());

  auto cleanup_on_error = [&](Error e) -> Result<std::string> {
    ::unlinkat(dirfd, name.c_str(), 0);
    return std::unexpected(std::move(e).context(fmt::format("writing {}", path.string())));
  };
  // The umask may have narrowed the mode further, never widened it; set it exactly.
  if (::fchmod(fd.get(), kFileMode) != 0) return cleanup_on_error(Error(errno_text(errno)).context("setting mode"));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return cleanup_on_error(Error(errno_text(errno)).context("checking new file"));
  if (auto ok = check_owner_only(st, path, false); !ok) return cleanup_on_error(ok.error());
  if (auto ok = write_all(fd.get(), bytes); !ok) return cleanup_on_error(ok.error());
  if (::fsync(fd.get()) != 0) return cleanup_on_error(Error(errno_text(errno)).context("flushing"));
  if (::close(fd.release()) != 0) return cleanup_on_error(Error(errno_text(errno)).context("closing"));
  return name;
}

}  // namespace

Result<void> ensure_private_dir(const fs::path& dir) {
  if (dir.empty()) return fail("creating folder: empty path");
  std::error_code ec;
  // Missing parents are created owner-only too; existing ones are left as they are.
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir && !fs::exists(parent, ec)) {
    if (auto ok = ensure_private_dir(parent); !ok) return ok;
  }
  if (::mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) {
    return fail_errno(errno, "creating folder {}", dir.string());
  }
  auto fd = open_dir_nofollow(dir);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail_errno(errno, "checking folder {}", dir.string());
  // A sticky folder is shared by every account (the machine's temporary folder, owned by root):
  // taking its group and world bits away would break everyone else's use of it.
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0)
    return failf("{} is a shared folder (mode {:04o}): a private folder inside it is needed", dir.string(),
                 st.st_mode & 07777);
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    if (::fchmod(fd->get(), kDirMode) != 0) return fail_errno(errno, "restricting folder {}", dir.string());
    if (::fstat(fd->get(), &st) != 0) return fail_errno(errno, "checking folder {}", dir.string());
  }
  return with_context(check_owner_only(st, dir, true), "checking folder {}", dir.string());
}

Result<void> write_private_file(const fs::path& path, std::string_view bytes, FolderSync folder_sync) {
  auto dirfd = open_parent(path);
  if (!dirfd) return std::unexpected(dirfd.error());
  auto tmp = write_temp(dirfd->get(), path, bytes);
  if (!tmp) return std::unexpected(tmp.error());
  std::string name = path.filename().string();
  if (::renameat(dirfd->get(), tmp->c_str(), dirfd->get(), name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dirfd->get(), tmp->c_str(), 0);
    return fail_errno(err, "replacing {}", path.string());
  }
  // Makes the rename itself durable.
  if (folder_sync == FolderSync::now) ::fsync(dirfd->get());
  return {};
}

Result<void> sync_folder(const fs::path& dir) {
  auto fd = open_dir_nofollow(dir);
  if (!fd) return std::unexpected(fd.error());
  if (::fsync(fd->get()) != 0) return fail_errno(errno, "flushing folder {}", dir.string());
  return {};
}

Result<bool> create_private_file_once(const fs::path& path, std::string_view bytes) {
  auto dirfd = open_parent(path);
  if (!dirfd) return std::unexpected(dirfd.error());
  std::string name = path.filename().string();
  struct stat st {};
  if (::fstatat(dirfd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  auto tmp = write_temp(dirfd->get(), path, bytes);
  if (!tmp) return std::unexpected(tmp.error());
  // link(2) refuses an existing name (a dangling link included), so two racing creators
  // cannot both win and the loser's content never replaces the winner's.
  int rc = ::linkat(dirfd->get(), tmp->c_str(), dirfd->get(), name.c_str(), 0);
  int err = errno;
  ::unlinkat(dirfd->get(), tmp->c_str(), 0);
  if (rc != 0) {
    if (err == EEXIST) return false;
    return fail_errno(err, "creating {}", path.string());
  }
  ::fsync(dirfd->get());
  return true;
}

Result<void> check_private_file(const fs::path& path) {
  // O_PATH with O_NOFOLLOW opens a link itself, which the type check then refuses.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail_errno(errno, "checking {}", path.string());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail_errno(errno, "checking {}", path.string());
  return check_owner_only(st, path, false);
}

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
  // Not blocking on the open: a FIFO in place of the file would wait for a writer forever.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail_errno(errno, "reading {}", path.string());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail_errno(errno, "reading {}", path.string());
  if (!S_ISREG(st.st_mode)) return failf("reading {}: not a regular file", path.string());
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return failf("reading {}: the file is larger than {} bytes", path.string(), max_bytes);
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  std::array<char, 65536> buf;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno, "reading {}", path.string());
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > max_bytes)  // it grew while being read
      return failf("reading {}: the file is larger than {} bytes", path.string(), max_bytes);
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return out;
}

}  // namespace wendro::platform
