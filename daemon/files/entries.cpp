/*
 * Creates, replaces, copies, moves, deletes and lists entries relative to open folder descriptors,
 * so the path of a parent is not walked a second time. Copying runs through copy_at, which picks
 * the treatment by entry type and recurses through copy_dir for folders, handing a depth counter
 * down. Creating and copying pass each new entry to adopt_owner soon after it is made, which has
 * an effect only for root. Failures mostly travel as the text of errno, so errno has to be saved
 * before a cleanup call can overwrite it.
 */
#include "daemon/files/entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/platform/sys_error.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/text/case_map.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::files {

using platform::errno_text;
using platform::UniqueFd;

namespace {

std::unexpected<std::string> os_error(int err) { return std::unexpected(errno_text(err)); }

// Loops because write may take fewer bytes than offered. On false, errno still holds the cause for
// the caller, and part of the bytes may already be written.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Copies the bytes of one open file into another; errno on failure.
int copy_bytes(int from, int to) {
  for (;;) {
    // The null offsets make the kernel use and advance both descriptors' own positions. If it
    // stops being able to copy, the read and write loop below therefore carries on from the same
    // place. One call asks for at most 1 GiB.
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    break;  // not between these files: copy by hand
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (!write_all(to, std::string_view(buf, static_cast<std::size_t>(n)))) return errno;
  }
}

// A readable descriptor of an open folder (O_PATH ones cannot be listed).
int listable(int dir_fd) { return ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The names in an open folder, in the system's order, without "." and "..".
Answer<std::vector<std::string>> names_in(int dir_fd) {
  int fd = listable(dir_fd);
  // From a successful fdopendir on, the stream owns fd and closedir closes it. When fdopendir
  // fails, fd is still ours and is closed by hand, after errno is saved.
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!d) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    return os_error(err);
  }
  std::vector<std::string> out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

// Whether the open folder `dir_fd` is the folder (dev, ino) or lies below it.
bool lies_in(int dir_fd, dev_t dev, ino_t ino) {
  // Climbs through ".." and compares device and inode at each level, so the spelling of a path
  // plays no part. For a copy of /a into /a/b it starts at b, steps up to a and matches. It works
  // on a duplicate because each step closes the descriptor it leaves, and the caller's must stay
  // open.
  UniqueFd current(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  for (int level = 0; current && level < 4096; ++level) {
    struct stat st {};
    if (::fstat(current.get(), &st) != 0) return false;
    if (st.st_dev == dev && st.st_ino == ino) return true;
    UniqueFd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat ust {};
    if (!up || ::fstat(up.get(), &ust) != 0) return false;
    if (ust.st_dev == st.st_dev && ust.st_ino == st.st_ino) return false;  // the file system's root
    current = std::move(up);
  }
  return false;
}

// Declared ahead because copy_dir and copy_at call each other.
Answer<void> copy_at(int from_dir, const std::string& name, int to_dir, const std::string& to_name, int depth);

}  // namespace

// Best effort: when the owner cannot be read or changed, the entry keeps the one it was created
// with and the operation goes on.
void adopt_owner(int dir_fd, const std::string& name, const struct stat* like) {
  if (::geteuid() != 0) return;
  struct stat parent {};
  if (!like) {
    if (::fstat(dir_fd, &parent) != 0) return;
    like = &parent;
  }
  (void)::fchownat(dir_fd, name.c_str(), like->st_uid, like->st_gid, AT_SYMLINK_NOFOLLOW);
}

namespace {

// Copies the open folder `from` into the new folder `to_name` of `to_dir`.
Answer<void> copy_dir(int from, mode_t mode, int to_dir, const std::string& to_name, int depth) {
  // The folder the copy starts at has depth 0, so depth 64 is still copied and 65 is refused. The
  // test comes before mkdirat, so the refused folder is not created, while those above it remain.
  if (depth > kMaxCopyDepth) return std::unexpected(std::string("copy nesting too deep"));
  if (::mkdirat(to_dir, to_name.c_str(), mode & 07777) != 0) return os_error(errno);
  adopt_owner(to_dir, to_name);
  // Children are created through this descriptor and not through the name. O_NOFOLLOW with
  // O_DIRECTORY makes the open fail if a link has taken the new folder's place.
  UniqueFd made(::openat(to_dir, to_name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made) return os_error(errno);
  auto names = names_in(from);
  if (!names) return std::unexpected(names.error());
  for (const auto& child : *names) {
    // The first child that fails ends the whole copy; what was copied before it stays.
    if (auto r = copy_at(from, child, made.get(), child, depth + 1); !r) return r;
  }
  return {};
}

Answer<void> copy_file(int from, mode_t mode, int to_dir, const std::string& to_name) {
  // O_EXCL refuses an existing destination, so the unlink below can only follow a file this call
  // created. The mask drops setuid, setgid and sticky bits, which copy_dir keeps for folders: a
  // file of mode 04755 is created with 0755, less the umask.
  UniqueFd out(::openat(to_dir, to_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
  if (!out) return os_error(errno);
  adopt_owner(to_dir, to_name);
  if (int err = copy_bytes(from, out.get()); err != 0) {
    ::unlinkat(to_dir, to_name.c_str(), 0);
    return os_error(err);
  }
  return {};
}

// Copies the entry `name` of `from_dir` at link level: a link stays a link.
Answer<void> copy_at(int from_dir, const std::string& name, int to_dir, const std::string& to_name, int depth) {
  struct stat st {};
  if (::fstatat(from_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  if (S_ISLNK(st.st_mode)) {
    // readlinkat cuts a long target silently, so a completely filled buffer may hold only part of
    // it. The extra byte makes a full read visible: "src/a" gets 6 bytes, 5 come back, and the
    // loop ends. Otherwise the buffer doubles and the link is read again. A reported size of 0
    // starts with 256 bytes.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlinkat(from_dir, name.c_str(), target.data(), target.size());
      if (n < 0) return os_error(errno);
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (::symlinkat(target.c_str(), to_dir, to_name.c_str()) != 0) return os_error(errno);
    adopt_owner(to_dir, to_name);
    return {};
  }
  const int flags = S_ISDIR(st.st_mode) ? O_RDONLY | O_DIRECTORY : O_RDONLY;
  // O_NONBLOCK keeps the open from waiting for a writer when the entry is a named pipe. O_NOFOLLOW
  // makes it fail if a link replaced the entry after the check above.
  UniqueFd fd(::openat(from_dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return os_error(errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return os_error(errno);
  // Type and mode come from the opened descriptor, since the name may have come to mean another
  // entry after the first stat.
  if (S_ISDIR(opened.st_mode)) return copy_dir(fd.get(), opened.st_mode, to_dir, to_name, depth);
  if (!S_ISREG(opened.st_mode)) return std::unexpected(std::string("not a regular file"));
  return copy_file(fd.get(), opened.st_mode, to_dir, to_name);
}

}  // namespace

std::optional<struct stat> lstat_at(const EntryAt& at) {
  struct stat st {};
  if (::fstatat(at.parent.fd(), std::string(at.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

// Writing beside the target and renaming within one folder means a reader opening the name finds
// either the old content or the complete new one.
Answer<void> replace_file(const EntryAt& at, std::string_view content) {
  const std::string name(at.name);
  const std::string tmp = name + "." + Uuid::v4().to_string() + ".tmp";
  const int dir = at.parent.fd();
  // A replaced file keeps its mode.
  mode_t mode = 0644;
  struct stat st {};
  // Looked up without following links: if the name is a link, the rename replaces the link itself,
  // and the new file gets mode 0644 and the folder's owner.
  const bool replacing = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  if (replacing) mode = st.st_mode & 07777;
  UniqueFd out(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return std::unexpected("failed to write temp file: " + errno_text(errno));
  adopt_owner(dir, tmp, replacing ? &st : nullptr);
  // The mode is set again after the change of owner, because the umask trims what openat was given
  // and a chown may clear the setuid and setgid bits.
  if (!write_all(out.get(), content) || ::fchmod(out.get(), mode) != 0) {
    int err = errno;
    ::unlinkat(dir, tmp.c_str(), 0);
    return std::unexpected("failed to write temp file: " + errno_text(err));
  }
  out.reset();
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dir, tmp.c_str(), 0);
    return std::unexpected("failed to rename temp file: " + errno_text(err));
  }
  return {};
}

Answer<void> create_file(const EntryAt& at) {
  // With O_EXCL a link under this name also counts as existing, even a dangling one, so nothing is
  // created at its target.
  UniqueFd fd(::openat(at.parent.fd(), std::string(at.name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd) {
    adopt_owner(at.parent.fd(), std::string(at.name));
    return {};
  }
  if (errno == EEXIST) return std::unexpected(std::string(kExists));
  return std::unexpected("failed to create file: " + errno_text(errno));
}

Answer<void> create_dir(const EntryAt& at) {
  if (::mkdirat(at.parent.fd(), std::string(at.name).c_str(), 0755) == 0) {
    adopt_owner(at.parent.fd(), std::string(at.name));
    return {};
  }
  if (errno == EEXIST) return std::unexpected(std::string(kExists));
  return std::unexpected("failed to create directory: " + errno_text(errno));
}

Answer<void> copy_entry(const EntryAt& from, const EntryAt& to) {
  struct stat st {};
  const std::string name(from.name);
  if (::fstatat(from.parent.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) {
    // Folders go by descriptor to copy_open_entry, which holds the test against copying into
    // itself. Everything else goes to copy_at, which can copy a link without opening it.
    UniqueFd fd(::openat(from.parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return os_error(errno);
    return copy_open_entry(fd.get(), to);
  }
  return copy_at(from.parent.fd(), name, to.parent.fd(), std::string(to.name), 0);
}

Answer<void> copy_open_entry(int from_fd, const EntryAt& to) {
  struct stat st {};
  if (::fstat(from_fd, &st) != 0) return os_error(errno);
  const std::string to_name(to.name);
  if (S_ISDIR(st.st_mode)) {
    // A folder copied into itself would copy its own copy without end.
    if (lies_in(to.parent.fd(), st.st_dev, st.st_ino)) return std::unexpected(std::string("cannot copy a folder into itself"));
    return copy_dir(from_fd, st.st_mode, to.parent.fd(), to_name, 0);
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  return copy_file(from_fd, st.st_mode, to.parent.fd(), to_name);
}

Answer<void> delete_entry(const EntryAt& at) {
  auto removed = at.parent.remove_all(at.name, platform::Links::none);
  if (!removed) return os_error(removed.error().code);
  return {};
}

Answer<void> move_entry(const EntryAt& from, const EntryAt& to) {
  // RENAME_NOREPLACE joins the check for an existing name and the rename into one step, so no
  // entry can slip in between. A move to another file system comes back as an OS error; there is
  // no fallback to copying.
  if (::renameat2(from.parent.fd(), std::string(from.name).c_str(), to.parent.fd(), std::string(to.name).c_str(),
                  RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno == EEXIST) return std::unexpected(std::string(kExists));
  return os_error(errno);
}

Answer<std::vector<ListedEntry>> list_folder(const platform::ScopedDir& dir, std::size_t max, bool& truncated) {
  truncated = false;
  int fd = listable(dir.fd());
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!d) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    return os_error(err);
  }
  std::vector<ListedEntry> out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    // Tested before adding, so truncated means that one more name was really seen. With max 2, a
    // third name sets it, while a folder of exactly two leaves it false.
    if (out.size() >= max) {
      truncated = true;
      break;
    }
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ListedEntry entry{.name = std::string(n)};
    entry.modified = st.st_mtime >= 0 ? std::optional<std::int64_t>(st.st_mtime) : std::nullopt;
    if (S_ISLNK(st.st_mode)) {
      entry.kind = FsEntryKind::Symlink;
      struct stat target {};
      // This second stat follows the link; a dangling one fails here and is listed as a link that
      // is not a folder.
      entry.is_symlink_dir = ::fstatat(::dirfd(d), e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = FsEntryKind::Dir;
    } else {
      entry.kind = FsEntryKind::File;
      entry.size = static_cast<std::uint64_t>(st.st_size);
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

void sort_fs_entries(std::vector<FsEntry>& entries) {
  struct Keyed {
    bool folder;
    std::string key;
    FsEntry entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries) {
    bool folder = e.kind == FsEntryKind::Dir || e.is_symlink_dir;
    // The lower-cased key is built once per entry instead of at each comparison. Braced
    // initialisers run left to right, so e.name is read before e is moved away.
    keyed.push_back({folder, text::unicode_lower(e.name), std::move(e)});
  }
  std::ranges::stable_sort(keyed, [](const Keyed& a, const Keyed& b) {
    // Reached only when one of the two is a folder, and that one goes first: "b.txt", "Zed/",
    // "alpha/" becomes "alpha/", "Zed/", "b.txt".
    if (a.folder != b.folder) return a.folder;
    return a.key < b.key;
  });
  entries.clear();
  for (auto& k : keyed) entries.push_back(std::move(k.entry));
}

}  // namespace wendro::daemon::files
