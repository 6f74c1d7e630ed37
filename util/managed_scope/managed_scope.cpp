/*
 * Reads, writes and deletes files named by a root folder and a destination, and refuses
 * destinations that resolve outside that root. Paths are first resolved to a canonical form and
 * checked against the canonical root; the file work then goes through an open handle on the root
 * and a path relative to it. Atomic writes fill a temporary file beside the target and rename it
 * into place, and the conditional variants compare the present content first and report Changed
 * instead of losing someone else's text. The in-place overwrite and the deletions use the
 * destination as spelled, so a deletion acts on a link and not on its target. Functions working on
 * a directory handle return an IoError whose code callers test, while those taking a root mostly
 * return a finished sentence.
 */
#include "util/managed_scope/managed_scope.hpp"
#include "util/managed_scope/replace_if_unchanged.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "util/platform/sys_error.hpp"
#include "util/text/unicode.hpp"
#include "util/uuid.hpp"

namespace wendro::scope {

namespace fs = std::filesystem;
using platform::Links;
using platform::ScopedDir;
using platform::UniqueFd;

namespace {

// Starts with the parenthesis that closes the one link_refusal opens before its reason, so the two
// texts have to be changed together.
constexpr std::string_view kLinkAdvice =
    "); replace the link with a regular file, or set Agent Docs sync to Manual on this node";

std::string link_refusal(const fs::path& link, const std::string& target, std::string_view reason) {
  return fmt::format("{} is a symbolic link to {}, and Wendro does not write through this link ({}{}", link.string(),
                     target, reason, kLinkAdvice);
}

IoError errno_error(int code) { return IoError{code, platform::errno_text(code)}; }
// Code 0 marks a failure that has no errno value, so a caller testing the code for ENOENT or
// EEXIST does not mistake it for one of those.
IoError own_error(std::string text) { return IoError{0, std::move(text)}; }

// `path` with `prefix` taken off its front, compared component by component with exact text;
// none when `prefix` is not a prefix.
std::optional<fs::path> strip_prefix(const fs::path& path, const fs::path& prefix) {
  // Taking "/srv/app/" off "/srv/app/x" leaves "x", while "/srv/app2" does not match "/srv/app",
  // because whole names are compared. Equal paths give an empty path, which still counts as a
  // match, so callers must test the optional and not its content. Nothing is normalised: "..",
  // links and other spellings have to be resolved beforehand where that matters.
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q) {
    if (q->empty()) continue;  // the empty name after a trailing separator
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *q) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  return rest;
}

std::string rel_text(const fs::path& p) { return p.generic_string(); }

// Refusing "..", "." and a root component means that a folder path built from accepted names can
// only go downwards from its starting directory.
bool is_plain_name(const fs::path& component) {
  return !component.empty() && component != "." && component != ".." && !component.has_root_directory() &&
         !component.has_root_name();
}

// Writes every byte; 0, or the errno value of a failure.
int write_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take only part of the data: if 4 of 10 bytes go out, the view shrinks to the other
    // 6 and the loop sends those.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Reads until end of file or until `limit` bytes; an errno value on failure.
std::expected<std::string, int> read_up_to(int fd, std::size_t limit) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    // Capping each read at what is left of the limit keeps the result from ever exceeding it; with
    // a limit of 70000 the second read asks for at most 4464 bytes.
    std::size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The root has to exist already, since canonical fails on a missing path. Links in the root itself
// are resolved here, so later prefix checks compare against its real location.
ScopeResult<fs::path> canonical_root(const fs::path& root) {
  std::error_code ec;
  fs::path canon = fs::canonical(root, ec);
  if (ec) return std::unexpected("cannot safely resolve managed scope root: " + ec.message());
  return canon;
}

ScopeResult<ScopedDir> open_canonical_root(const fs::path& canon) {
  if (!canon.is_absolute())
    return std::unexpected(fmt::format("cannot open managed scope root: {} is not an absolute path", canon.string()));
  auto dir = ScopedDir::open_root(canon);
  if (!dir) return std::unexpected("cannot open managed scope root: " + dir.error().message());
  return std::move(*dir);
}

// 0, or the errno value of a failed change of owner; nothing is changed when it already matches.
int give_to(int fd, const FileOwner& owner) {
  struct stat meta {};
  if (::fstat(fd, &meta) != 0) return errno;
  // Skipping a change that is not needed also lets a process without the right to change owners
  // succeed when the file already belongs to the wanted account.
  if (meta.st_uid == owner.uid && meta.st_gid == owner.gid) return 0;
  // By the descriptor itself, which may be a path-only handle (a folder of ScopedDir).
  return ::fchownat(fd, "", owner.uid, owner.gid, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Opens the directory again through itself, so the caller gets a handle of its own and can treat
// it like one from create_dirs_in_scope or open_subdir.
IoResult<ScopedDir> duplicate(const ScopedDir& dir) {
  auto copy = dir.open_subdir(".");
  if (!copy) return std::unexpected(io_error(copy.error()));
  return std::move(*copy);
}

}  // namespace

IoError io_error(const platform::FsError& error) {
  if (error.escapes()) return IoError{error.code, "a path led outside of the filesystem"};
  return errno_error(error.code);
}

ScopeResult<fs::path> resolve_in_managed_scope(const fs::path& root, const fs::path& destination) {
  auto canon_root = canonical_root(root);
  if (!canon_root) return std::unexpected(canon_root.error());

  // Only the destination's own entry is looked at as a link here; links among its folders are
  // resolved by the canonicalisation below and caught by the prefix check.
  fs::path candidate = destination;
  bool is_link = false;
  std::error_code ec;
  fs::file_status own = fs::symlink_status(destination, ec);
  // The link is read by hand because canonical fails when its target is missing. The walk below
  // would then take the link's own name for a file yet to be made and judge only its folder, not
  // where the link points.
  if (!ec && fs::is_symlink(own)) {
    fs::path target = fs::read_symlink(destination, ec);
    if (ec) return std::unexpected("cannot safely resolve symbolic link: " + ec.message());
    // A relative link target counts from the folder that holds the link, not from the working
    // directory.
    fs::path base = destination.has_parent_path() ? destination.parent_path() : root;
    candidate = target.is_absolute() ? target : base / target;
    is_link = true;
  }

  // The deepest existing ancestor, canonical, followed by the names that do not exist yet.
  std::vector<fs::path> tail;
  fs::path p = candidate;
  fs::path resolved;
  // For "/r/a/b.txt" with only "/r" present, the walk puts "b.txt" and then "a" on the tail,
  // resolves "/r", and adds the names back in reverse to give "/r/a/b.txt". Each round shortens p
  // by one name, so the loop ends.
  for (;;) {
    fs::path canon = fs::canonical(p, ec);
    if (!ec) {
      resolved = canon;
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) resolved /= *it;
      break;
    }
    // Only a missing entry may be stepped over. Other errors, such as a loop of links or a folder
    // that cannot be searched, leave the real location unknown, so the destination is refused.
    if (ec != std::errc::no_such_file_or_directory)
      return std::unexpected("cannot safely resolve write destination: " + ec.message());
    fs::path name = p.filename();
    // A ".." after a missing folder cannot be set aside as a plain name, because putting it back
    // later would leave an unresolved step upwards in the result.
    if (name.empty() || name == ".." || !p.has_parent_path() || p.parent_path() == p)
      return std::unexpected("cannot safely resolve write destination: " + ec.message());
    tail.push_back(name);
    p = p.parent_path();
  }

  if (strip_prefix(resolved, *canon_root)) return resolved;
  if (is_link) return std::unexpected(link_refusal(destination, candidate.string(), "its target resolves outside the managed scope"));
  return std::unexpected(std::string("write destination resolves outside the managed scope"));
}

ScopeResult<OpenedScopeRoot> open_scope_root(const fs::path& root) {
  auto canon = canonical_root(root);
  if (!canon) return std::unexpected(canon.error());
  auto dir = open_canonical_root(*canon);
  if (!dir) return std::unexpected(dir.error());
  return OpenedScopeRoot{std::move(*canon), std::move(*dir)};
}

ScopeResult<ScopedDir> open_scope_root_dir(const fs::path& root) {
  auto opened = open_scope_root(root);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->dir);
}

// Empty parts are dropped, so "a//b/" adds just "a" and "b". A leading slash is harmless for the
// same reason, whereas appending "/etc" to a path in one piece would replace the base altogether.
fs::path join_slash_path(const fs::path& base, std::string_view relative) {
  fs::path out = base;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const auto end = relative.find('/', start);
    const auto part = relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) out /= std::string(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

ScopeResult<ScopeRoot> open_managed_scope_root(const fs::path& root, const fs::path& destination) {
  auto resolved = resolve_in_managed_scope(root, destination);
  if (!resolved) return std::unexpected(resolved.error());
  auto canon = canonical_root(root);
  if (!canon) return std::unexpected(canon.error());
  // The relative path comes from the resolved destination, so a link inside the scope is followed:
  // if "/r/x" points to "docs/y", the caller works on "docs/y" and the link stays. A destination
  // equal to the root gives an empty path, which the atomic write refuses for lack of a file name.
  auto relative = strip_prefix(*resolved, *canon);
  if (!relative) return std::unexpected(std::string("write destination is outside the managed scope"));
  auto dir = open_canonical_root(*canon);
  if (!dir) return std::unexpected(dir.error());
  return ScopeRoot{std::move(*dir), rel_text(*relative)};
}

// An empty optional means that the file, or a folder on the way to it, does not exist; anything
// other than a regular file is an error. The metadata is taken from the open descriptor, so it
// describes the very file that will be read.
IoResult<std::optional<OpenedFile>> open_file_in_dir(const ScopedDir& dir, std::string_view relative) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the open up.
  auto fd = dir.open(relative, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (fd.error().code == ENOENT) return std::nullopt;
    return std::unexpected(io_error(fd.error()));
  }
  OpenedFile file{std::move(*fd), {}};
  if (::fstat(file.fd.get(), &file.meta) != 0) return std::unexpected(errno_error(errno));
  if (!S_ISREG(file.meta.st_mode)) return std::unexpected(own_error(fmt::format("{} is not a regular file", relative)));
  // Non-blocking mode was needed only for the open, so the caller gets an ordinary blocking
  // descriptor. Failing to reset it is not treated as an error.
  int flags = ::fcntl(file.fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

IoResult<ScopedDir> create_dirs_in_scope(const ScopedDir& dir, std::string_view folder,
                                         const std::optional<FileOwner>& owner) {
  // For "a/b" this makes "a" and then "a/b", each relative to dir. A failure part way leaves the
  // folders already made in place.
  fs::path so_far;
  for (const fs::path& component : fs::path(folder)) {
    if (component.empty()) continue;  // after a trailing separator
    if (!is_plain_name(component)) return std::unexpected(own_error(fmt::format("{} is not a plain relative path", folder)));
    so_far /= component;
    auto made = dir.mkdir(rel_text(so_far));
    // EEXIST also comes back when a file holds the name; the open of the folder after the loop, or
    // the next mkdir below it, then reports the problem.
    if (!made && made.error().code != EEXIST) return std::unexpected(io_error(made.error()));
    if (made && owner) {
      // Only a folder made here changes hands; it is reached without following links.
      auto sub = dir.open_subdir(rel_text(so_far), Links::none);
      if (!sub) return std::unexpected(io_error(sub.error()));
      if (int err = give_to(sub->fd(), *owner)) return std::unexpected(errno_error(err));
    }
  }
  if (so_far.empty()) return duplicate(dir);
  auto sub = dir.open_subdir(rel_text(so_far));
  if (!sub) return std::unexpected(io_error(sub.error()));
  return std::move(*sub);
}

namespace {

// The file as the write found it right before its rename: whether it may be replaced.
using ReplaceGuard = std::function<IoResult<bool>(const ScopedDir& parent, const std::string& name)>;

// The atomic write, with `guard` asked once the new content is on disk and just before the
// rename (without a guard the rename always happens). A refusal removes the temporary file and
// answers false; a guard that wants no file there makes the rename refuse to replace one.
IoResult<bool> guarded_atomic_write(const ScopedDir& dir, std::string_view relative, std::string_view bytes,
                                    const WriteOptions& options, const ReplaceGuard& guard, bool must_be_absent) {
  fs::path rel(relative);
  std::string name = rel.filename().string();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(own_error(fmt::format("{} has no file name", relative)));
  fs::path folder = rel.parent_path();
  auto parent = folder.empty() ? duplicate(dir) : create_dirs_in_scope(dir, rel_text(folder), options.owner);
  if (!parent) return std::unexpected(parent.error());

  // The temporary file sits in the target's own folder because rename is atomic only within one
  // filesystem. The random UUID keeps concurrent writers apart, and O_EXCL below refuses a name
  // that is already taken.
  std::string temp = "." + text::lossy_utf8(name) + ".wendro-" + Uuid::v4().to_string() + ".tmp";
  auto attempt = [&]() -> IoResult<bool> {
    std::optional<mode_t> kept_mode;
    auto existing = parent->stat(name, Links::no_last);
    if (!existing && existing.error().code != ENOENT) return std::unexpected(io_error(existing.error()));
    // A replaced file keeps its permissions: settings files may be private to their owner.
    if (existing && S_ISREG(existing->st_mode)) kept_mode = existing->st_mode & 07777;
    // An explicit mode wins over the replaced file's. With neither, the new file has what the
    // umask leaves of 0666, such as 0644 under umask 022; the fchmod below is not subject to the
    // umask.
    if (options.mode) kept_mode = *options.mode;
    // A private file is private from its creation on, not only once its mode is set.
    auto fd = parent->open(temp, O_WRONLY | O_CREAT | O_EXCL, options.mode ? *options.mode : 0666, Links::none);
    if (!fd) return std::unexpected(io_error(fd.error()));
    if (options.owner)
      if (int err = give_to(fd->get(), *options.owner)) return std::unexpected(errno_error(err));
    // The mode is set after the owner because a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    if (kept_mode && ::fchmod(fd->get(), *kept_mode) != 0) return std::unexpected(errno_error(errno));
    if (int err = write_bytes(fd->get(), bytes)) return std::unexpected(errno_error(err));
    // Synced before the rename, so that after a crash the final name does not point to content
    // that never reached the disk.
    if (::fsync(fd->get()) != 0) return std::unexpected(errno_error(errno));
    // release hands the descriptor over, so it is closed once here and a late write error that
    // close reports is not lost.
    if (::close(fd->release()) != 0) return std::unexpected(errno_error(errno));
    // The guard runs after the slow work of writing and syncing, which keeps the time between its
    // answer and the rename short.
    if (guard) {
      auto allowed = guard(*parent, name);
      if (!allowed) return std::unexpected(allowed.error());
      if (!*allowed) return false;
    }
    auto renamed = parent->rename(temp, name, !must_be_absent, Links::none);
    // A file made in the meantime where none was expected is someone else's: it stays.
    if (!renamed && must_be_absent && renamed.error().code == EEXIST) return false;
    if (!renamed) return std::unexpected(io_error(renamed.error()));
    return true;
  };
  auto done = attempt();
  // Covers both errors and refusals. If the temporary file was never created, the removal just
  // fails and its result is ignored, so the first error is the one reported.
  if (!done || !*done) (void)parent->remove(temp, Links::none);
  return done;
}

}  // namespace

IoResult<void> atomic_write_in_dir(const ScopedDir& dir, std::string_view relative, std::string_view bytes,
                                   const WriteOptions& options) {
  auto written = guarded_atomic_write(dir, relative, bytes, options, {}, false);
  if (!written) return std::unexpected(written.error());
  return {};
}

ScopeResult<ReplaceOutcome> replace_if_unchanged_in_managed_scope(const fs::path& root, const fs::path& destination,
                                                                 const std::optional<std::string_view>& expected,
                                                                 std::string_view bytes, const WriteOptions& options) {
  auto opened = open_managed_scope_root(root, destination);
  if (!opened) return std::unexpected(opened.error());
  // Without expected text the file must be absent, and the rename then also refuses to replace one
  // that appears later. With expected text it must exist and match byte for byte, so a file that
  // has vanished counts as changed. The whole file is read, because a capped read could make a
  // longer file look equal.
  ReplaceGuard guard = [&](const ScopedDir& parent, const std::string& name) -> IoResult<bool> {
    auto now = read_file_in_dir(parent, name, SIZE_MAX);
    if (!now) return std::unexpected(now.error());
    if (!expected) return !now->has_value();
    return now->has_value() && (*now)->bytes == *expected;
  };
  auto written = guarded_atomic_write(opened->dir, opened->relative, bytes, options, guard, !expected);
  if (!written) return std::unexpected(fmt::format("cannot write {}: {}", destination.string(), written.error().text));
  return *written ? ReplaceOutcome::Replaced : ReplaceOutcome::Changed;
}

// Replaced here means that the file or link is gone; Changed means that it was already missing or
// held other text, and nothing was deleted.
ScopeResult<ReplaceOutcome> remove_if_unchanged_in_managed_scope(const fs::path& root, const fs::path& destination,
                                                                std::string_view expected) {
  // A link goes itself, as with remove_in_managed_scope: no one's text is lost with it.
  if (symlink_target_text(destination)) {
    // This has to come before the root is opened below, since that step resolves a link and would
    // lead to the removal of its target.
    if (auto removed = remove_in_managed_scope(root, destination); !removed) return std::unexpected(removed.error());
    return ReplaceOutcome::Replaced;
  }
  auto opened = open_managed_scope_root(root, destination);
  if (!opened) return std::unexpected(opened.error());
  auto failed = [&](const IoError& error) {
    return std::unexpected(fmt::format("cannot remove {}: {}", destination.string(), error.text));
  };
  const fs::path rel(opened->relative);
  const std::string name = rel.filename().string();
  if (name.empty() || name == "." || name == "..") return failed(own_error(fmt::format("{} has no file name", opened->relative)));
  // The parent folder is only opened, never created as for a write: a missing folder means that
  // there is no file to remove, which is reported as Changed.
  auto parent = rel.parent_path().empty() ? duplicate(opened->dir) : [&]() -> IoResult<ScopedDir> {
    auto sub = opened->dir.open_subdir(rel_text(rel.parent_path()));
    if (!sub) return std::unexpected(io_error(sub.error()));
    return std::move(*sub);
  }();
  if (!parent && parent.error().not_found()) return ReplaceOutcome::Changed;
  if (!parent) return failed(parent.error());
  // Moved aside first, so that what is compared is what goes: a write by someone else after the
  // move makes a new file, which stays.
  const std::string aside = "." + text::lossy_utf8(name) + ".wendro-" + Uuid::v4().to_string() + ".old";
  if (auto moved = parent->rename(name, aside, false, Links::none); !moved) {
    if (moved.error().code == ENOENT) return ReplaceOutcome::Changed;
    return failed(io_error(moved.error()));
  }
  auto held = read_file_in_dir(*parent, aside, SIZE_MAX);
  // Only an exact match is deleted. A read error, a non-regular file or different text falls
  // through to the rename back, and a read error is reported only after the file has its name
  // again.
  if (held && *held && (*held)->bytes == expected) {
    if (auto removed = parent->remove(aside, Links::none); !removed) return failed(io_error(removed.error()));
    return ReplaceOutcome::Replaced;
  }
  // Not what was read: it goes back, unless a new file took its place meanwhile.
  if (auto back = parent->rename(aside, name, false, Links::none); !back)
    return failed(own_error(fmt::format("it changed while being removed and is kept as {}", aside)));
  if (!held) return failed(held.error());
  return ReplaceOutcome::Changed;
}

IoResult<std::optional<ScopedRead>> read_file_in_dir(const ScopedDir& dir, std::string_view relative,
                                                     std::size_t limit) {
  auto file = open_file_in_dir(dir, relative);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::nullopt;
  // One byte more than the limit is read so that the caller can tell a file that is too long from
  // one that fits exactly: with a limit of 10, a result of 11 bytes means more than 10. SIZE_MAX
  // is left as it is because adding one would wrap to 0.
  std::size_t want = limit == SIZE_MAX ? limit : limit + 1;
  auto bytes = read_up_to((*file)->fd.get(), want);
  if (!bytes) return std::unexpected(errno_error(bytes.error()));
  return ScopedRead{std::move(*bytes), (*file)->meta};
}

ScopeResult<void> write_in_managed_scope(const fs::path& root, const fs::path& destination, std::string_view bytes,
                                         const WriteOptions& options) {
  auto opened = open_managed_scope_root(root, destination);
  if (!opened) return std::unexpected(opened.error());
  auto written = atomic_write_in_dir(opened->dir, opened->relative, bytes, options);
  if (!written) return std::unexpected(fmt::format("cannot write {}: {}", destination.string(), written.error().text));
  return {};
}

ScopeResult<std::optional<ScopedRead>> read_in_managed_scope(const fs::path& root, const fs::path& destination,
                                                             std::size_t limit) {
  auto opened = open_managed_scope_root(root, destination);
  if (!opened) return std::unexpected(opened.error());
  auto read = read_file_in_dir(opened->dir, opened->relative, limit);
  if (!read) return std::unexpected(fmt::format("{}: {}", destination.string(), read.error().text));
  return std::move(*read);
}

// Writes into the existing file instead of renaming a new one over it, so its inode, owner, mode
// and hard links stay. The price is that a reader can see it empty or half written, and a failed
// write does not bring the old content back.
ScopeResult<void> overwrite_in_scope(const fs::path& root, const fs::path& destination, std::string_view bytes) {
  if (auto resolved = resolve_in_managed_scope(root, destination); !resolved) return std::unexpected(resolved.error());
  // Compares the paths as given, not resolved, so destination has to begin with the same spelling
  // of root; another route to the same folder passes the check above but is refused here.
  auto relative = strip_prefix(destination, root);
  if (!relative) return std::unexpected(std::string("write destination is outside the managed scope"));
  auto dir = open_scope_root_dir(root);
  if (!dir) return std::unexpected(dir.error());
  std::string rel = rel_text(*relative);

  // A failure to open or check the file: name the link on the way when there is one.
  auto explain = [&](const std::string& error) -> std::unexpected<std::string> {
    fs::path so_far = root;
    // Walks down from the root and names the first link it meets; if there is none, the general
    // message carries the error instead.
    for (const fs::path& component : *relative) {
      so_far /= component;
      if (auto target = symlink_target_text(so_far)) return std::unexpected(link_refusal(so_far, *target, error));
    }
    return std::unexpected("write destination is outside the managed scope or cannot be opened safely: " + error);
  };

  if (fs::path folder = relative->parent_path(); !folder.empty()) {
    auto made = create_dirs_in_scope(*dir, rel_text(folder));
    if (!made) return explain(made.error().text);
  }
  // Non-blocking, so that opening a FIFO without a reader fails at once instead of waiting for
  // one. The mode 0666, reduced by the umask, applies only when the file is created.
  auto fd = dir->open(rel, O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
  if (!fd) return explain(io_error(fd.error()).text);
  struct stat meta {};
  if (::fstat(fd->get(), &meta) != 0) return explain(platform::errno_text(errno));
  // Emptied only once it is known to be a regular file, so a folder or device is never touched.
  if (!S_ISREG(meta.st_mode)) return explain(fmt::format("{} is not a regular file", rel));
  if (::ftruncate(fd->get(), 0) != 0) return explain(platform::errno_text(errno));
  if (int err = write_bytes(fd->get(), bytes)) return std::unexpected(platform::errno_text(err));
  return {};
}

ScopeResult<void> delete_in_managed_scope(const fs::path& root, const fs::path& destination,
                                          const fs::path& stop_folder) {
  if (auto resolved = resolve_in_managed_scope(root, destination); !resolved) return std::unexpected(resolved.error());
  auto relative = strip_prefix(destination, root);
  if (!relative) return std::unexpected(std::string("path is outside the managed scope"));
  auto dir = open_scope_root_dir(root);
  if (!dir) return std::unexpected(dir.error());

  std::string rel = rel_text(*relative);
  // Only a file (or a link, not its target) is deleted here; folders go only by the pruning.
  auto meta = dir->stat(rel, Links::no_last);
  // A missing file is an error here, unlike in remove_in_managed_scope, which counts it as
  // success.
  if (!meta) return std::unexpected(io_error(meta.error()).text);
  if (S_ISDIR(meta->st_mode)) return std::unexpected(platform::errno_text(EISDIR));
  if (auto removed = dir->remove(rel, Links::no_last); !removed) return std::unexpected(io_error(removed.error()).text);

  // A stop folder outside root becomes an empty path, and pruning then goes on up to, but not
  // including, the root.
  fs::path stop = strip_prefix(stop_folder, root).value_or(fs::path());
  // Deleting "a/b/c.txt" with the stop at "a" removes "a/b" if it is empty and then ends at "a",
  // which stays. Folders that do not lie below the stop are left alone, and a failed pruning step
  // does not make the deletion fail.
  for (fs::path p = relative->parent_path(); !p.empty(); p = p.parent_path()) {
    if (p == stop || !strip_prefix(p, stop)) break;
    // A folder that still holds entries cannot be removed, which ends the pruning.
    if (!dir->remove(rel_text(p), Links::no_last)) break;
  }
  return {};
}

ScopeResult<void> remove_in_managed_scope(const fs::path& root, const fs::path& destination) {
  // The resolved path serves only as a check, so a link whose target lies outside the scope is
  // refused even though only the link would go.
  if (auto resolved = resolve_in_managed_scope(root, destination); !resolved) return std::unexpected(resolved.error());
  auto relative = strip_prefix(destination, root);
  if (!relative) return std::unexpected(std::string("path is outside the managed scope"));
  auto dir = open_scope_root_dir(root);
  if (!dir) return std::unexpected(dir.error());
  const std::string rel = rel_text(*relative);
  auto fail = [&](const IoError& error) { return std::unexpected(fmt::format("remove {}: {}", destination.string(), error.text)); };
  auto meta = dir->stat(rel, Links::no_last);
  if (!meta) return meta.error().code == ENOENT ? ScopeResult<void>{} : fail(io_error(meta.error()));
  if (S_ISDIR(meta->st_mode)) return fail(errno_error(EISDIR));
  auto removed = dir->remove(rel, Links::no_last);
  // The file may vanish between the stat and the removal; that too is success, as the wanted state
  // is reached.
  if (!removed && removed.error().code != ENOENT) return fail(io_error(removed.error()));
  return {};
}

// Empty both for a path that is not a link and for a link that cannot be read, so callers can use
// it as a test. The target is given as stored in the link, not resolved against its folder.
std::optional<std::string> symlink_target_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) return std::nullopt;
  fs::path target = fs::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return text::lossy_utf8(target.string());
}

std::optional<std::string> read_text_file_capped(const fs::path& path) {
  std::error_code ec;
  // status follows links, so a link to a regular file is read. Checking the type first keeps the
  // blocking open in read_file_limited away from a FIFO found at this path. A file over the cap is
  // not refused; only its beginning is returned.
  if (!fs::is_regular_file(fs::status(path, ec)) || ec) return std::nullopt;
  auto bytes = read_file_limited(path, kTextFileCap);
  if (!bytes) return std::nullopt;
  return text::lossy_utf8(*bytes);
}

// Reads at most limit bytes and gives no sign of a cut: with a limit of 4, a file of 9 bytes
// yields 4 bytes, where read_file_in_dir would yield 5.
Result<std::string> read_file_limited(const fs::path& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return platform::fail_errno(errno, "opening {}", path.string());
  auto bytes = read_up_to(fd.get(), limit);
  if (!bytes) return platform::fail_errno(bytes.error(), "reading {}", path.string());
  return std::move(*bytes);
}

}  // namespace wendro::scope
