/*
 * Runs file operations relative to an open root folder, keeping each lookup from leaving it
 * through "..", an absolute path or a link. Lookups go through confined_open, which asks the
 * kernel with openat2 and falls back to walk_open, a walk by single components, where that call
 * does not exist. Operations on an entry, such as renaming or removing, first have open_parent
 * resolve the folder that holds it and then act on one plain name inside. The open helpers return
 * a descriptor or a negative errno, which the methods turn into an FsError. Objects share one
 * process-wide flag, which remembers that openat2 is absent.
 */
#include "util/platform/files/scoped_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>

#include "util/platform/sys_error.hpp"

namespace wendro::platform {
namespace {

constexpr int kMaxLinks = 40;        // as the kernel's own limit on links in one lookup
// Bounds the recursion of remove_tree, which keeps one descriptor open per level.
constexpr int kMaxRemoveDepth = 1024;

// Set after the first ENOSYS so that later lookups skip the call. Relaxed order is enough: the
// flag guards no other data, and a thread that sees the old value just makes one more failing
// call.
std::atomic<bool> g_no_openat2{false};

// c_str() ends at the first NUL, so the system call would see a shorter path than the one given.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Splits at '/', dropping empty and "." components; ".." is kept for the walk to handle.
void push_components(std::deque<std::string>& out, std::string_view path, bool front) {
  // "a//./b/../c/" gives a, b, .., c. The parts are gathered before insertion so that they keep
  // their order at the front too: "x/y" put before z gives x, y, z.
  std::vector<std::string> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (front) {
    out.insert(out.begin(), parts.begin(), parts.end());
  } else {
    out.insert(out.end(), parts.begin(), parts.end());
  }
}

// Reads the link `name` in `dir`; false when it is not a link.
bool read_link_at(int dir, const std::string& name, std::string& target) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    // readlinkat cuts a long target without an error, so a result that fills the buffer may be
    // incomplete and is read again with twice the room.
    if (static_cast<size_t>(n) < buf.size()) {
      target.assign(buf.data(), static_cast<size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// The lookup without openat2: one component at a time, each folder opened without following
// links, each link read and resolved here. ".." pops our own stack of opened folders, so it can
// never climb above the root, whatever was renamed or swapped meanwhile. Returns fd or -errno.
int walk_open(int root, std::string_view rel, int flags, mode_t mode, Links links) {
  // The same answer as RESOLVE_BENEATH gives, so callers see one code from both resolvers.
  if (!rel.empty() && rel.front() == '/') return -EXDEV;
  // Kept aside because push_components drops the empty last part, and "f/" must open only when f
  // is a folder.
  bool trailing_slash = !rel.empty() && rel.back() == '/';
  std::deque<std::string> todo;
  push_components(todo, rel, false);
  // Folders entered below the root, innermost last. The root itself is not on it, so an empty
  // stack means the walk stands at the root.
  std::vector<UniqueFd> stack;
  int followed = 0;
  auto current = [&] { return stack.empty() ? root : stack.back().get(); };

  // Resolves the link `name` in the current folder into the remaining components.
  auto follow = [&](const std::string& name, int err) -> int {
    std::string target;
    // A name that is no link keeps the error of the caller's open, such as ENOTDIR for a plain
    // file used as a folder.
    if (!read_link_at(current(), name, target)) return -err;
    if (links == Links::none) return -ELOOP;
    if (++followed > kMaxLinks) return -ELOOP;
    if (target.empty()) return -ENOENT;
    if (target.front() == '/') return -EXDEV;
    // The link's own folder is still the current one, so a relative target resolves from there.
    // For "l/f" with l pointing to "a/b", the list goes from f to a, b, f.
    push_components(todo, target, true);
    return 0;
  };

  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == "..") {
      // "a/../.." pops a, then finds the stack empty and stops here.
      if (stack.empty()) return -EXDEV;
      stack.pop_back();
      continue;
    }
    // Judged anew on each round: when the final name is a link to "a/b", its target is queued and
    // a becomes an intermediate folder.
    bool last = todo.empty();
    if (!last) {
      int fd = ::openat(current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        stack.emplace_back(fd);
        continue;
      }
      int err = errno;
      // A link in this place gives one of these two errors, but a plain file gives ENOTDIR as
      // well; follow tells them apart by reading the link.
      if (err != ELOOP && err != ENOTDIR) return -err;
      if (int r = follow(name, err); r < 0) return r;
      continue;
    }
    // O_NOFOLLOW is added whatever the caller asked: a link followed by the kernel here would
    // escape the checks in follow.
    int f = flags | O_CLOEXEC | O_NOFOLLOW | (trailing_slash ? O_DIRECTORY : 0);
    int fd = ::openat(current(), name.c_str(), f, mode);
    // Stands when O_PATH opened the link itself, so that follow has an error to return if the link
    // is gone by the time it is read.
    int err = ELOOP;
    if (fd >= 0) {
      // O_PATH with O_NOFOLLOW opens a final link itself; follow it when that was not asked.
      struct stat st {};
      // The order matters for cost: fstat runs only for an O_PATH open that should follow links.
      // Other opens return the descriptor at once.
      if (links != Links::inside || (flags & O_NOFOLLOW) || (flags & O_PATH) == 0 ||
          ::fstat(fd, &st) != 0 || !S_ISLNK(st.st_mode)) {
        return fd;
      }
      ::close(fd);
    } else {
      err = errno;
      if (err != ELOOP && err != ENOTDIR) return -err;
      // Where a final link must not be followed, it gives ELOOP whichever of the two errors the
      // open had; anything else keeps its own error.
      if (links != Links::inside || (flags & O_NOFOLLOW)) {
        std::string target;
        return read_link_at(current(), name, target) ? -ELOOP : -err;
      }
    }
    if (int r = follow(name, err); r < 0) return r;
  }
  // The path ended on a folder already open ("", "a/.."): open it with the asked flags.
  int fd = ::openat(current(), ".", (flags & ~O_NOFOLLOW) | O_CLOEXEC, mode);
  return fd >= 0 ? fd : -errno;
}

int openat2_open(int root, std::string_view rel, int flags, mode_t mode, Links links) {
  // An empty path means the root itself, as in walk_open; openat2 would answer ENOENT to it.
  std::string path(rel.empty() ? "." : rel);
  struct open_how how {};
  how.flags = static_cast<__u64>(flags | O_CLOEXEC | (links == Links::inside ? 0 : O_NOFOLLOW));
  // openat2 rejects a nonzero mode with EINVAL when nothing can be created, where openat ignores
  // it. The bare __O_TMPFILE bit is tested because O_TMPFILE also contains O_DIRECTORY and would
  // match plain folder opens.
  if (flags & (O_CREAT | __O_TMPFILE)) how.mode = mode;
  // The kernel answers EXDEV to absolute paths, absolute link targets and a ".." above the root.
  // Links::none refuses to pass through a link at any level, while O_NOFOLLOW above concerns just
  // the last component.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (links == Links::none ? RESOLVE_NO_SYMLINKS : 0);
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a concurrent rename made the kernel unsure about "..": look again.
    if (errno == EAGAIN && attempt < 64) continue;
    // After 64 retries EAGAIN goes to the caller, so constant renaming cannot hold the loop
    // forever.
    return -errno;
  }
}

int confined_open(int root, std::string_view rel, int flags, mode_t mode, Links links, ScopedDir::Resolver resolver) {
  if (has_nul(rel)) return -EINVAL;
  if (resolver == ScopedDir::Resolver::automatic && !g_no_openat2.load(std::memory_order_relaxed)) {
    int fd = openat2_open(root, rel, flags, mode, links);
    // Only a missing system call leads to the walk. Other errors, EXDEV among them, are the
    // verdict on the path and are not tried a second time.
    if (fd != -ENOSYS) return fd;
    g_no_openat2.store(true, std::memory_order_relaxed);
  }
  return walk_open(root, rel, flags, mode, links);
}

DirEntry::Type type_of(mode_t mode) {
  if (S_ISREG(mode)) return DirEntry::Type::file;
  if (S_ISDIR(mode)) return DirEntry::Type::dir;
  if (S_ISLNK(mode)) return DirEntry::Type::symlink;
  return DirEntry::Type::other;
}

// Removes `name` in `dir` and, for a folder, all it holds, never following a link.
int remove_tree(int dir, const std::string& name, int depth) {
  // Returns 0 or a positive errno, unlike the negative codes of the open helpers. Depths 0 to 1024
  // are entered; the next gives ELOOP.
  if (depth > kMaxRemoveDepth) return ELOOP;
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Not a folder, or a link to one: the name itself is unlinked and a link's target stays.
    if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
    // An entry that is already gone counts as removed, here and below, so a concurrent removal
    // causes no failure.
    return errno == ENOENT ? 0 : errno;
  }
  UniqueFd owned(fd);
  // closedir closes the descriptor it was given, so the listing gets a duplicate and fd stays
  // usable for the calls on the children.
  int list_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* d = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (!d) {
    int err = errno;
    if (list_fd >= 0) ::close(list_fd);
    return err;
  }
  // Names are collected in full before the first deletion, so removing entries cannot disturb
  // readdir, and the listing is closed before the recursion starts.
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not report the type. If the lookup fails too, the entry is taken for a
    // non-folder and unlinkat below settles it.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::string(n), is_dir);
  }
  ::closedir(d);
  for (auto& [child, is_dir] : entries) {
    if (is_dir) {
      if (int err = remove_tree(fd, child, depth + 1); err != 0) return err;
    } else if (::unlinkat(fd, child.c_str(), 0) != 0 && errno != ENOENT) {
      // It may have become a folder since it was listed.
      if (errno != EISDIR) return errno;
      if (int err = remove_tree(fd, child, depth + 1); err != 0) return err;
    }
  }
  // An entry added since the listing makes this fail with ENOTEMPTY, which is returned rather than
  // retried.
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

}  // namespace

std::string FsError::message() const {
  if (code == EXDEV) return "path leads outside the root";
  return errno_text(code);
}

Error FsError::to_error() const {
  return Error(message()).context(path.empty() ? op : fmt::format("{} {}", op, path));
}

// An entry as an open folder plus one name without slashes. Calls on this pair need no further
// path lookup, so renaming a folder above cannot redirect them.
struct ScopedDir::Parent {
  UniqueFd dir;
  std::string name;
};

Result<ScopedDir> ScopedDir::open_root(const std::filesystem::path& root, Resolver resolver) {
  // Links in the root path are followed; confinement starts below it. The descriptor stays with
  // this folder even if its path is later renamed. O_PATH suffices as a base for lookups.
  UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail_errno(errno, "opening folder {}", root.string());
  return ScopedDir(std::move(fd), resolver);
}

FsResult<UniqueFd> ScopedDir::open(std::string_view rel, int flags, mode_t mode, Links links) const {
  // Giving a file to another user normally takes root, and an open without O_CREAT makes nothing
  // to give away.
  if (inherit_owner_ && (flags & O_CREAT) && ::geteuid() == 0) return create_for_folder_owner(rel, flags, mode, links);
  int fd = confined_open(root_.get(), rel, flags, mode, links, resolver_);
  if (fd < 0) return std::unexpected(FsError{-fd, "opening", std::string(rel)});
  return UniqueFd(fd);
}

FsResult<ScopedDir> ScopedDir::open_subdir(std::string_view rel, Links links) const {
  auto fd = open(rel, O_PATH | O_DIRECTORY, 0, links);
  if (!fd) return std::unexpected(fd.error());
  ScopedDir sub(std::move(*fd), resolver_);
  // The constructor does not take this setting; without the copy, entries that root creates
  // through the subfolder would stay root's.
  sub.inherit_owner_ = inherit_owner_;
  return sub;
}

// Only what this call creates changes hands, so the creation is made exclusive: an existing
// file is then opened as asked, without O_CREAT, and keeps its owner. The new file is given
// away through its own descriptor, never by name.
FsResult<UniqueFd> ScopedDir::create_for_folder_owner(std::string_view rel, int flags, mode_t mode, Links links) const {
  auto error = [&](int code) { return std::unexpected(FsError{code, "opening", std::string(rel)}); };
  std::string_view path = rel;
  auto slash = path.rfind('/');
  const std::string parent = slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash));
  // Within rel this folder is an intermediate component, so a link to it is followed unless links
  // are barred altogether.
  int parent_fd = confined_open(root_.get(), parent, O_PATH | O_DIRECTORY, 0, links == Links::none ? Links::none : Links::inside,
                                resolver_);
  if (parent_fd < 0) return error(-parent_fd);
  struct stat folder {};
  const bool got = ::fstat(parent_fd, &folder) == 0;
  ::close(parent_fd);
  if (!got) return error(errno);
  // Each round tries an exclusive create, then a plain open if the name exists. A file removed
  // between the two starts another round, nine at most.
  for (int attempt = 0;; ++attempt) {
    int fd = confined_open(root_.get(), rel, flags | O_EXCL, mode, links, resolver_);
    if (fd >= 0) {
      // In a folder owned by uid 0 the new file already has the right user, and nothing is
      // changed.
      if (folder.st_uid != 0 && ::fchown(fd, folder.st_uid, folder.st_gid) != 0) {
        const int code = errno;
        ::close(fd);
        return error(code);
      }
      return UniqueFd(fd);
    }
    // A caller that asked for O_EXCL itself must get EEXIST, not the existing file.
    if (fd != -EEXIST || (flags & O_EXCL)) return error(-fd);
    fd = confined_open(root_.get(), rel, flags & ~O_CREAT, mode, links, resolver_);
    if (fd >= 0) return UniqueFd(fd);
    // Gone between the two opens: create it after all.
    if (fd != -ENOENT || attempt >= 8) return error(-fd);
  }
}

FsResult<ScopedDir::Parent> ScopedDir::open_parent(std::string_view rel, const char* op, Links links) const {
  auto error = [&](int code) { return std::unexpected(FsError{code, op, std::string(rel)}); };
  if (has_nul(rel)) return error(EINVAL);
  std::string_view path = rel;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "b" gives ".", "a/b/c" gives "a/b", and "/b" gives "/", which the confined lookup then refuses
  // with EXDEV.
  std::string_view parent = slash == std::string_view::npos ? std::string_view(".")
                            : slash == 0                     ? std::string_view("/")
                                                             : path.substr(0, slash);
  // The entry itself must be named: "", "." and ".." name no entry of their folder.
  if (name.empty() || name == "." || name == "..") return error(EINVAL);
  // The last component of the parent path lies in the middle of rel, so a rule against following a
  // final link must not apply to it.
  Links parent_links = links == Links::none ? Links::none : Links::inside;
  int fd = confined_open(root_.get(), parent, O_PATH | O_DIRECTORY, 0, parent_links, resolver_);
  if (fd < 0) return error(-fd);
  return Parent{UniqueFd(fd), std::string(name)};
}

FsResult<void> ScopedDir::mkdir(std::string_view rel, mode_t mode, Links links) const {
  auto p = open_parent(rel, "creating folder", links);
  if (!p) return std::unexpected(p.error());
  if (::mkdirat(p->dir.get(), p->name.c_str(), mode) != 0) {
    return std::unexpected(FsError{errno, "creating folder", std::string(rel)});
  }
  if (inherit_owner_ && ::geteuid() == 0) {
    // Through a descriptor of the new folder itself: a name swapped meanwhile for a link or
    // another file is never given away (a hard link is never a folder).
    struct stat folder {};
    if (::fstat(p->dir.get(), &folder) != 0) return std::unexpected(FsError{errno, "creating folder", std::string(rel)});
    if (folder.st_uid != 0) {
      UniqueFd made(::openat(p->dir.get(), p->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!made || ::fchown(made.get(), folder.st_uid, folder.st_gid) != 0)
        return std::unexpected(FsError{errno, "creating folder", std::string(rel)});
    }
  }
  return {};
}

FsResult<void> ScopedDir::make_dirs(std::string_view rel, mode_t mode, Links links) const {
  if (has_nul(rel)) return std::unexpected(FsError{EINVAL, "creating folder", std::string(rel)});
  // Each prefix is created through the full confined lookup, so a link swapped in at any level
  // is judged like any other path.
  for (size_t pos = 0; pos <= rel.size();) {
    // "a//b" creates "a", skips the empty part and then creates "a//b". A ".." part ends the loop
    // with EINVAL from open_parent.
    size_t slash = rel.find('/', pos);
    size_t end = slash == std::string_view::npos ? rel.size() : slash;
    std::string_view part = rel.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      auto made = mkdir(rel.substr(0, end), mode, links);
      if (!made && made.error().code != EEXIST) return made;
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  // EEXIST above may have come from a plain file, so the result is checked as a whole. An empty
  // rel creates nothing and passes as the root itself.
  auto st = stat(rel, links);
  if (!st) return std::unexpected(FsError{st.error().code, "creating folder", std::string(rel)});
  if (!S_ISDIR(st->st_mode)) return std::unexpected(FsError{ENOTDIR, "creating folder", std::string(rel)});
  return {};
}

FsResult<void> ScopedDir::rename(std::string_view from, std::string_view to, bool replace, Links links) const {
  auto a = open_parent(from, "renaming", links);
  if (!a) return std::unexpected(a.error());
  auto b = open_parent(to, "renaming to", links);
  if (!b) return std::unexpected(b.error());
  // RENAME_NOREPLACE has the kernel refuse an existing target in the same step as the rename,
  // leaving no gap as a separate check would.
  if (::renameat2(a->dir.get(), a->name.c_str(), b->dir.get(), b->name.c_str(), replace ? 0 : RENAME_NOREPLACE) != 0) {
    return std::unexpected(FsError{errno, "renaming", std::string(from)});
  }
  return {};
}

FsResult<void> ScopedDir::link(std::string_view from, std::string_view to, Links links) const {
  auto a = open_parent(from, "linking", links);
  if (!a) return std::unexpected(a.error());
  auto b = open_parent(to, "linking to", links);
  if (!b) return std::unexpected(b.error());
  // Without AT_SYMLINK_FOLLOW a source that is a link gets a second name itself; its target is not
  // touched.
  if (::linkat(a->dir.get(), a->name.c_str(), b->dir.get(), b->name.c_str(), 0) != 0) {
    return std::unexpected(FsError{errno, "linking", std::string(from)});
  }
  return {};
}

FsResult<void> ScopedDir::symlink(std::string_view target, std::string_view rel, Links links) const {
  // The target is stored as plain text, whether or not it exists or lies inside the root; lookups
  // here judge it when they reach the link.
  if (has_nul(target)) return std::unexpected(FsError{EINVAL, "creating link", std::string(rel)});
  auto p = open_parent(rel, "creating link", links);
  if (!p) return std::unexpected(p.error());
  if (::symlinkat(std::string(target).c_str(), p->dir.get(), p->name.c_str()) != 0) {
    return std::unexpected(FsError{errno, "creating link", std::string(rel)});
  }
  return {};
}

FsResult<std::string> ScopedDir::readlink(std::string_view rel, Links links) const {
  auto p = open_parent(rel, "reading link", links);
  if (!p) return std::unexpected(p.error());
  std::string target;
  if (!read_link_at(p->dir.get(), p->name, target)) {
    // errno is still that of readlinkat: EINVAL for an entry that is not a link.
    return std::unexpected(FsError{errno, "reading link", std::string(rel)});
  }
  return target;
}

FsResult<void> ScopedDir::remove(std::string_view rel, Links links) const {
  auto p = open_parent(rel, "removing", links);
  if (!p) return std::unexpected(p.error());
  struct stat st {};
  // unlinkat needs AT_REMOVEDIR for a folder and refuses it for anything else. A link to a folder
  // counts as a link, and a folder that is not empty fails.
  if (::fstatat(p->dir.get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::unlinkat(p->dir.get(), p->name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    return std::unexpected(FsError{errno, "removing", std::string(rel)});
  }
  return {};
}

FsResult<void> ScopedDir::remove_all(std::string_view rel, Links links) const {
  auto p = open_parent(rel, "removing", links);
  if (!p) return std::unexpected(p.error());
  struct stat st {};
  // A missing entry is an error at this level, unlike names that vanish while remove_tree runs.
  if (::fstatat(p->dir.get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(FsError{errno, "removing", std::string(rel)});
  }
  int err = S_ISDIR(st.st_mode) ? remove_tree(p->dir.get(), p->name, 0)
                                : (::unlinkat(p->dir.get(), p->name.c_str(), 0) == 0 ? 0 : errno);
  if (err != 0) return std::unexpected(FsError{err, "removing", std::string(rel)});
  return {};
}

FsResult<std::vector<DirEntry>> ScopedDir::list(std::string_view rel, Links links) const {
  auto fd = open(rel, O_RDONLY | O_DIRECTORY, 0, links);
  if (!fd) return std::unexpected(FsError{fd.error().code, "listing", std::string(rel)});
  DIR* d = ::fdopendir(fd->get());
  if (!d) return std::unexpected(FsError{errno, "listing", std::string(rel)});
  // fdopendir owns the descriptor only once it succeeds: released here, it is closed by closedir,
  // and on the failure path above by UniqueFd.
  fd->release();
  std::vector<DirEntry> out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    DirEntry entry{std::string(n), DirEntry::Type::other};
    switch (e->d_type) {
      case DT_REG: entry.type = DirEntry::Type::file; break;
      case DT_DIR: entry.type = DirEntry::Type::dir; break;
      case DT_LNK: entry.type = DirEntry::Type::symlink; break;
      case DT_UNKNOWN: {
        struct stat st {};
        // If this fails, the entry is still listed, with type other.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.type = type_of(st.st_mode);
        break;
      }
      default: break;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting by name makes listings repeatable.
  std::ranges::sort(out, {}, &DirEntry::name);
  return out;
}

FsResult<struct stat> ScopedDir::stat(std::string_view rel, Links links) const {
  // O_PATH needs no read permission on the file and does not wait on a FIFO. With a mode other
  // than Links::inside, a final link is described itself, not its target.
  auto fd = open(rel, O_PATH, 0, links);
  if (!fd) return std::unexpected(FsError{fd.error().code, "reading metadata of", std::string(rel)});
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(FsError{errno, "reading metadata of", std::string(rel)});
  return st;
}

}  // namespace wendro::platform
