/*
 * Builds zip archives of selected files and folders, hands them out in windows and deletes them
 * once they expire. A build first sweeps old archives, then lists the whole selection as a flat
 * run of entries, reserves disk space for their total size, and only then reopens each file to
 * copy it. The zip grows under a ".zip.partial" name and is renamed to ".zip" when complete, which
 * is the name readers open. The file's modification time serves as the expiry clock: reads set it
 * and the sweep compares it with the current time. Builds share one reservation counter, guarded
 * by a mutex.
 */
#include "daemon/files/archives.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "util/platform/sys_error.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::files {

namespace fs = std::filesystem;
namespace sm = server_message;
using platform::errno_text;
using platform::UniqueFd;

namespace {

const Log& archive_log() {
  static const Log l("wendro_daemon::server::archive_handlers");
  return l;
}

// Entries must be lower case and without a dot, because the lookup lowers the file's extension and
// then compares it exactly.
constexpr std::string_view kStoredExtensions[] = {"7z",  "aab",  "apk",  "avif", "bz2",  "docx", "gif",  "gz",
                                                  "heic", "jar", "jpeg", "jpg",  "m4a",  "mkv",  "mov",  "mp3",
                                                  "mp4", "ogg",  "png",  "pptx", "rar",  "tgz",  "webm", "webp",
                                                  "woff", "woff2", "xlsx", "xz", "zip",  "zst"};

// Bytes held for archives being built, so that two builds do not both count the same free space.
std::mutex g_reservation_mutex;
// Read and changed only with the mutex held. It counts bytes for the whole process, not per
// archive folder.
std::uint64_t g_reserved = 0;

// One decimal in units of 2^30 bytes: 1,610,612,736 gives "1.5 GiB".
std::string gib(std::uint64_t bytes) { return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / 1073741824.0); }

}  // namespace

bool stored_extension(std::string_view name) {
  auto dot = name.rfind('.');
  // A name whose only dot comes first, such as ".zip", counts as having no extension and is
  // deflated. "photo.JPG" becomes "jpg" and is stored, and "a.tar.gz" is judged by "gz" alone.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return std::ranges::find(kStoredExtensions, ext) != std::end(kStoredExtensions);
}

// The zip format's dates run from 1980 to 2107 in local time. libarchive writes a time before
// 1980 as 1980-01-01 00:00 itself and keeps the exact time in its UT field, so that one is
// handed on; a time past 2107 (which libarchive would write as 2107-12-31) or none becomes the
// format's first moment.
time_t zip_representable_time(std::optional<time_t> mtime) {
  // Years in tm count from 1900, so 80 is 1980, and the zeroed month is January. The -1 lets
  // mktime work out daylight saving for that date itself.
  auto earliest = [] {
    std::tm first{};
    first.tm_year = 80;
    first.tm_mday = 1;
    first.tm_isdst = -1;
    return ::mktime(&first);
  };
  if (!mtime) return earliest();
  std::tm local{};
  // A tm_year of 207 is 2107, the last year passed through. localtime_r returns null when the year
  // cannot be represented, and that case takes the same fallback.
  if (::localtime_r(&*mtime, &local) == nullptr || local.tm_year > 207) return earliest();
  return *mtime;
}

// For a file only the nine permission bits of `perm` survive, so a full st_mode may be passed in:
// 0104755 loses its set-user-ID bit and becomes 0100755. For a folder `perm` is ignored.
ArchiveEntryOptions archive_entry_options(std::string_view name, bool folder, std::optional<time_t> mtime, mode_t perm) {
  return ArchiveEntryOptions{.stored = folder || stored_extension(name),
                             .mtime = zip_representable_time(mtime),
                             .mode = folder ? mode_t{AE_IFDIR | 0755} : mode_t{AE_IFREG | (perm & 0777)}};
}

void remove_download_archive(const fs::path& path) {
  // Unlinking removes only the name. A reader that already has the archive open can still finish
  // its window.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    archive_log().warn("failed to remove download archive", {kv("path", path.string()), kv("error", errno_text(errno))});
}

namespace {

// "report.pdf" -> "report (2).pdf", "notes" -> "notes (2)", ".bashrc" -> ".bashrc (2)".
std::string unique_name(std::set<std::string>& taken, const std::string& name) {
  // The set holds every name handed out so far, including numbered ones. After "report.pdf" twice
  // has given "report (2).pdf", a selected file really called "report (2).pdf" becomes "report (2)
  // (2).pdf".
  if (taken.insert(name).second) return name;
  auto dot = name.rfind('.');
  const bool split = dot != std::string::npos && dot != 0;
  const std::string stem = split ? name.substr(0, dot) : name;
  const std::string ext = split ? name.substr(dot) : "";
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
    if (taken.insert(candidate).second) return candidate;
  }
}

// One item of the listing made before anything is written. `zip_name` is converted to UTF-8 and
// may differ from the name on disk, so files are reopened through `components`, which keep the
// original bytes. `components` is empty when the entry is the selected root itself, and `root`
// indexes the selection.
struct Entry {
  bool folder = false;
  std::string zip_name;
  std::uint64_t size = 0;
  time_t mtime = 0;
  std::size_t root = 0;
  std::vector<std::string> components;  // from the selected root to the entry
};

struct Walk {
  std::vector<Entry>& entries;
  std::string error;
};

// The names of an open folder, sorted byte by byte.
std::optional<std::vector<std::string>> sorted_names(int dir_fd) {
  // Opening "." gives a separate open folder with its own read position, so closing the listing
  // leaves the caller's `dir_fd` usable for opening children.
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!d) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  // Sorting makes the entry order independent of the order in which the file system returns names.
  std::ranges::sort(names);
  return names;
}

// Appends everything below `folder` to `out`, each folder directly before its own contents; the
// caller has already added `folder` itself. `dir_fd` is borrowed and stays open. On false, `error`
// is set and `out` may hold part of the listing, so the caller must drop it. Each level of nesting
// keeps one descriptor open during the recursion.
bool walk_folder(int dir_fd, const Entry& folder, const fs::path& full, std::vector<Entry>& out, std::string& error) {
  auto names = sorted_names(dir_fd);
  if (!names) {
    error = fmt::format("cannot read {}: {}", full.string(), errno_text(errno));
    return false;
  }
  for (const auto& name : *names) {
    struct stat st {};
    const fs::path child_path = full / name;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      error = fmt::format("cannot read {}: {}", child_path.string(), errno_text(errno));
      return false;
    }
    // Links are left out; so are sockets, pipes and devices, which hold no file content.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    Entry child{.folder = S_ISDIR(st.st_mode),
                .zip_name = folder.zip_name + "/" + text::lossy_utf8(name),
                .size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size),
                .mtime = st.st_mtime,
                .root = folder.root,
                .components = folder.components};
    child.components.push_back(name);
    if (!child.folder) {
      out.push_back(std::move(child));
      continue;
    }
    // If the folder was replaced by a link or a plain file after the check above, O_NOFOLLOW and
    // O_DIRECTORY make this open fail, and the whole build ends with an error.
    UniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat sst {};
    if (!sub || ::fstat(sub.get(), &sst) != 0) {
      error = fmt::format("cannot read {}: {}", child_path.string(), errno_text(errno));
      return false;
    }
    // Taken from the opened folder, which may not be the one the earlier fstatat saw.
    child.mtime = sst.st_mtime;
    // Copied rather than moved, since the recursive call below still needs the child's name, root
    // and components.
    out.push_back(child);
    if (!walk_folder(sub.get(), child, child_path, out, error)) return false;
  }
  return true;
}

// Opens a selected root itself without following a final link.
int open_selected(const ArchiveSelection& s, const fs::path& canonical, int flags) {
  // Both branches return a descriptor the caller must close, or -1 with errno set. The project
  // branch gets its error code in a result object and copies it to errno, so that callers can
  // report either failure in the same way.
  if (s.root) {
    auto fd = s.root->dir.open(s.rel, flags | O_NOFOLLOW, 0, platform::Links::none);
    if (!fd) {
      errno = fd.error().code;
      return -1;
    }
    return fd->release();
  }
  return ::open(canonical.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryCloser {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive returns null when no error text was recorded, and building a string from null would
// be undefined.
std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown error";
}

// Holds the selection's size in the reservation until the build ends.
struct Reservation {
  std::uint64_t bytes = 0;
  // `bytes` stays 0 until the space is granted, so a refused build gives nothing back. The min
  // keeps the unsigned counter from wrapping below zero.
  ~Reservation() {
    std::lock_guard lock(g_reservation_mutex);
    g_reserved -= std::min(g_reserved, bytes);
  }
};

}  // namespace

Answer<fs::path> archive_dir(const fs::path& data_dir) {
  const fs::path dir = data_dir / "archives";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
  struct stat st {};
  // mkdir reports EEXIST for any existing name, so the type is checked here. lstat does not follow
  // a link, so a link named "archives" is refused even when it points to a folder.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a directory");
  // An existing folder open to group or others is tightened: 0755 & 077 is 055, which leads to the
  // chmod. A mode such as 0500 is left as it is.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::unexpected(errno_text(errno));
  return dir;
}

std::optional<std::uint64_t> free_space_for(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes. Widening it first makes the multiplication 64-bit.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::optional<std::string> archive_space_refusal(std::uint64_t free_bytes, std::uint64_t reserved, std::uint64_t total) {
  // Both steps saturate instead of wrapping. With 10 GiB free and 4 GiB reserved, 6 GiB is
  // available: a 5 GiB selection needs exactly 6 and passes, while 5.5 GiB needs 6.5 and is
  // refused. The refusal text quotes the full 10.0 GiB as free and mentions the 4.0 GiB held
  // separately.
  const std::uint64_t available = free_bytes > reserved ? free_bytes - reserved : 0;
  const std::uint64_t needed = total > UINT64_MAX - kArchiveSpareBytes ? UINT64_MAX : total + kArchiveSpareBytes;
  if (needed <= available) return std::nullopt;
  return fmt::format("not enough free space on the node: the selection is {} and only {} is free{}", gib(total), gib(free_bytes),
                     reserved == 0 ? std::string() : fmt::format(", {} of it held for other archives being built", gib(reserved)));
}

Answer<ArchiveResult> build_download_archive(const fs::path& dir, const std::vector<ArchiveSelection>& selection,
                                             const ArchiveBuildOptions& options) {
  // Sweeping comes first so that the space of expired archives is already free when the check
  // below measures it.
  sweep_download_archives(dir, options.now);
  std::vector<Entry> entries;
  std::vector<fs::path> roots;
  std::vector<UniqueFd> root_fds;  // each selected folder, opened once
  std::set<std::string> taken;
  for (const auto& s : selection) {
    std::error_code ec;
    fs::path canonical = fs::canonical(s.path, ec);
    struct stat st {};
    if (ec || ::stat(canonical.c_str(), &st) != 0) {
      return std::unexpected(fmt::format("cannot read {}: {}", s.path.string(), ec ? errno_text(ec.value()) : errno_text(errno)));
    }
    // Inside a project the name is the one asked for: the folder may have been swapped for a
    // link since the request was checked, and the link's target (outside the project) must not
    // name the archive's top folder. The link itself is then refused when it is opened.
    const fs::path asked = s.root ? s.path.lexically_normal() : canonical;
    std::string top = asked.filename().string();
    // A path asked for with a trailing slash has an empty last part: "/p/docs/" yields no file
    // name, so the parent path "/p/docs" supplies "docs".
    if (top.empty() && s.root) top = asked.parent_path().filename().string();
    // Selecting the file system root leaves no name at all, so its top folder is called "root".
    if (top.empty()) top = "root";
    // Conversion to UTF-8 comes before the duplicate check, so two names that turn equal by
    // conversion still get different top names.
    top = unique_name(taken, text::lossy_utf8(top));
    // `roots` and `root_fds` each gain a slot for every selected path, even one skipped below.
    // That keeps `index` equal to the path's position in `selection`, which the writing loop
    // relies on.
    const std::size_t index = roots.size();
    roots.push_back(canonical);
    root_fds.emplace_back();
    struct stat lst {};
    // A canonical path contains no links, so a link found here appeared after it was resolved. The
    // path is skipped without an error.
    if (::lstat(canonical.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) continue;
    // Anything that is not a folder is listed as a file here, and the check after opening it later
    // turns away what is not a regular file.
    if (!S_ISDIR(st.st_mode)) {
      entries.push_back(Entry{.folder = false, .zip_name = top, .size = static_cast<std::uint64_t>(st.st_size),
                              .mtime = st.st_mtime, .root = index, .components = {}});
      continue;
    }
    int fd = open_selected(s, canonical, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return std::unexpected(fmt::format("cannot read {}: {}", asked.string(), errno_text(errno)));
    // The slot takes ownership, so the descriptor outlives the walk and serves as the starting
    // point when files are reopened.
    root_fds.back().reset(fd);
    Entry folder{.folder = true, .zip_name = top, .size = 0, .mtime = st.st_mtime, .root = index, .components = {}};
    entries.push_back(folder);
    std::string error;
    if (!walk_folder(fd, folder, canonical, entries, error)) return std::unexpected(error);
  }
  // Reached when each selected path was skipped as a link. An empty selected folder still counts
  // as an entry and gives a valid archive.
  if (entries.empty()) return std::unexpected(std::string("nothing to archive: the selection holds no regular files or folders"));

  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  // Declared outside the locked block on purpose: when the refusal returns from inside, the lock
  // is released first, and only then does this destructor take the same mutex. The other way round
  // would deadlock.
  Reservation reservation;
  {
    auto free_bytes = options.free_space ? options.free_space(dir) : free_space_for(dir);
    std::lock_guard lock(g_reservation_mutex);
    if (!free_bytes) {
      archive_log().warn("no disk found for the archive directory, skipping the free-space check", {kv("dir", dir.string())});
    } else if (auto refused = archive_space_refusal(*free_bytes, g_reserved, total)) {
      return std::unexpected(*refused);
    }
    // Also counted when the free space is unknown, so that other builds still see this one.
    g_reserved += total;
    reservation.bytes = total;
  }

  const Uuid id = Uuid::v4();
  // Readers open only "<id>.zip", so a half-written archive cannot be served under its partial
  // name.
  const fs::path partial = dir / (id.to_string() + ".zip.partial");
  const fs::path done = dir / (id.to_string() + ".zip");
  UniqueFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return std::unexpected("failed to create archive: " + errno_text(errno));
  // Callers build the message, including any errno text, before this runs, so the unlink cannot
  // change the reported error.
  auto fail = [&](std::string message) -> std::unexpected<std::string> {
    remove_download_archive(partial);
    return std::unexpected(std::move(message));
  };
  // Declared after `out` and therefore destroyed before it, because freeing an unfinished writer
  // may still write to the descriptor.
  std::unique_ptr<archive, ArchiveCloser> a(archive_write_new());
  // Format and options have to be set before the writer is opened. A last-block size of 1 means
  // the end of the file is not padded to a full 8192 bytes.
  if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(a.get(), "zip", "compression-level", "1") != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(a.get(), 8192) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK || archive_write_open_fd(a.get(), out.get()) != ARCHIVE_OK) {
    return fail("failed to create archive: " + archive_text(a.get()));
  }

  // The open folders leading to the current entry: the selected root's, then one per component.
  std::size_t stack_root = SIZE_MAX;
  std::vector<std::pair<std::string, UniqueFd>> stack;
  // Returns the open folder that holds the entry, or -1 with errno set; the descriptor stays owned
  // by the stack or by `root_fds`. It needs at least one component, or `depth` would wrap. After
  // "a/b/x", the entry "a/c/y" has depth 2 and shares only "a": `keep` is 1, "b" is closed and "c"
  // is opened beneath "a".
  auto parent_fd = [&](const Entry& e) -> int {
    if (stack_root != e.root) {
      stack.clear();
      stack_root = e.root;
    }
    const std::size_t depth = e.components.size() - 1;
    std::size_t keep = 0;
    while (keep < stack.size() && keep < depth && stack[keep].first == e.components[keep]) ++keep;
    stack.resize(keep);
    for (std::size_t i = keep; i < depth; ++i) {
      int base = i == 0 ? root_fds[e.root].get() : stack[i - 1].second.get();
      int fd = ::openat(base, e.components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return -1;
      stack.emplace_back(e.components[i], UniqueFd(fd));
    }
    return depth == 0 ? root_fds[e.root].get() : stack.back().second.get();
  };

  std::uint64_t files = 0;
  std::vector<char> buf(1 << 16);
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, EntryCloser> entry(archive_entry_new());
    // The options set before each header: libarchive takes the method per entry.
    auto apply = [&](const ArchiveEntryOptions& options) {
      archive_entry_set_mtime(entry.get(), options.mtime, 0);
      archive_entry_set_mode(entry.get(), options.mode);
      if (options.stored) archive_write_zip_set_compression_store(a.get());
      else archive_write_zip_set_compression_deflate(a.get());
    };
    if (e.folder) {
      // The trailing slash is how zip marks a folder.
      archive_entry_set_pathname_utf8(entry.get(), (e.zip_name + "/").c_str());
      apply(archive_entry_options(e.zip_name, true, e.mtime, 0));
      archive_entry_set_size(entry.get(), 0);
      if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
        return fail(fmt::format("failed to add {}: {}", e.zip_name, archive_text(a.get())));
      }
      continue;
    }
    const fs::path full = e.components.empty() ? roots[e.root] : [&] {
      fs::path p = roots[e.root];
      for (const auto& c : e.components) p /= c;
      return p;
    }();
    int fd = -1;
    if (e.components.empty()) {
      // O_NONBLOCK keeps the open from hanging if the path is now a pipe with no writer. Together
      // with O_NOFOLLOW, a link in the last place fails with ELOOP, which gets its own message.
      fd = open_selected(selection[e.root], roots[e.root], O_RDONLY | O_NONBLOCK);
      if (fd < 0 && errno == ELOOP) return fail(fmt::format("cannot read {}: it is a symbolic link", full.string()));
    } else if (int parent = parent_fd(e); parent >= 0) {
      fd = ::openat(parent, e.components.back().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    }
    // Also covers a failed parent folder: `fd` is then still -1 and errno comes from opening that
    // folder.
    if (fd < 0) return fail(fmt::format("cannot read {}: {}", full.string(), errno_text(errno)));
    UniqueFd in(fd);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return fail(fmt::format("cannot read {}: {}", full.string(), errno_text(errno)));
    // Checked on the open descriptor, so the type cannot change between this test and the reads.
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("cannot read {}: it is no longer a regular file", full.string()));
    // This size, not the one from the listing, goes into the header and limits the copy. The
    // reservation keeps the listed size.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    archive_entry_set_pathname_utf8(entry.get(), e.zip_name.c_str());
    // libarchive writes zip64 records for sizes above 0xFFFFFFFF, or when the size is not given.
    // A size of exactly 0xFFFFFFFF is the field's "see zip64" mark, so that one goes without a
    // size too: every entry larger than 4,294,967,294 bytes gets its zip64 records.
    if (size != 0xFFFFFFFFull) archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    // The method follows the name on disk for nested files. For a selected file it follows the
    // archive name, where the number goes before the extension, so "a (2).zip" is still stored.
    const std::string_view base = e.components.empty() ? std::string_view(e.zip_name) : std::string_view(e.components.back());
    apply(archive_entry_options(base, false, e.mtime, st.st_mode));
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
      return fail(fmt::format("failed to add {}: {}", e.zip_name, archive_text(a.get())));
    }
    std::uint64_t copied = 0;
    // Copies exactly `size` bytes: data appended meanwhile is left out, and an early end of file
    // fails the build, since the header has already declared the size.
    while (copied < size) {
      ssize_t n = ::read(in.get(), buf.data(), std::min<std::uint64_t>(buf.size(), size - copied));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(fmt::format("cannot read {}: {}", full.string(), errno_text(errno)));
      if (n == 0) return fail(fmt::format("cannot read {}: the file shrank while it was archived", full.string()));
      if (archive_write_data(a.get(), buf.data(), static_cast<std::size_t>(n)) < 0) {
        return fail("failed to write archive: " + archive_text(a.get()));
      }
      copied += static_cast<std::uint64_t>(n);
    }
    ++files;
  }
  // The order matters: closing the writer flushes its data and writes the zip's central directory,
  // fsync puts that on disk, and only then does the rename publish the archive.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return fail("failed to finish archive: " + archive_text(a.get()));
  if (::fsync(out.get()) != 0) return fail("failed to write archive: " + errno_text(errno));
  out.reset();
  if (::rename(partial.c_str(), done.c_str()) != 0) return fail("failed to finish archive: " + errno_text(errno));
  struct stat st {};
  if (::stat(done.c_str(), &st) != 0) return std::unexpected("failed to stat archive: " + errno_text(errno));
  // The size is that of the finished zip, and `files` leaves out folder entries.
  return ArchiveResult{id, static_cast<std::uint64_t>(st.st_size), files};
}

ServerMessage read_archive_chunk(const fs::path& dir, const std::string& request_id, const std::string& node_id,
                                 const Uuid& archive_id, std::uint64_t offset, std::uint64_t len,
                                 std::chrono::system_clock::time_point now) {
  auto error = [&](std::string message) { return ServerMessage::make(sm::FsChunkError{request_id, node_id, std::move(message)}); };
  // The file's name comes from the parsed id, never from the request's text.
  const fs::path path = dir / (archive_id.to_string() + ".zip");
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return error(errno == ENOENT ? std::string("archive not found or expired") : "cannot open archive: " + errno_text(errno));
  // A longer request is cut to kMaxWindow rather than refused. A failed read returns before the
  // expiry clock is touched.
  auto window = read_file_window(fd.get(), offset, std::min<std::uint64_t>(len, kMaxWindow));
  if (!window) return error(window.error());
  // An ordinary window sets the clock to now, leaving the full 3600 seconds. The window that
  // reaches the end sets it 2700 seconds back, so a fully read archive has 900 seconds left for a
  // repeated read.
  auto clock = now - (window->eof ? kArchiveFinalReadAge : std::chrono::seconds(0));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  // A failure here is only logged; the data was already read and is still sent.
  if (::futimens(fd.get(), times) != 0) {
    archive_log().warn("failed to restart a download archive's expiry clock",
                       {kv("path", path.string()), kv("error", errno_text(errno))});
  }
  return ServerMessage::make(sm::FsChunk{request_id, node_id,
                                         rec::Base64Bytes{std::vector<std::uint8_t>(window->data.begin(), window->data.end())},
                                         offset, window->total_size, window->eof});
}

void sweep_download_archives(const fs::path& dir, std::chrono::system_clock::time_point now) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = fd ? ::fdopendir(fd.get()) : nullptr;
  if (!d) {
    archive_log().warn("failed to list download archives", {kv("dir", dir.string()), kv("error", errno_text(errno))});
    return;
  }
  // From here on closedir closes the descriptor. Had fdopendir failed, `fd` would still own it and
  // close it.
  fd.release();
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const auto max_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kArchiveMaxAge).count();
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.ends_with(".zip") && !name.ends_with(".zip.partial")) continue;
    struct stat st {};
    // Links are not followed, and anything but a regular file is left alone whatever its name.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // An age of exactly one hour is kept, and so is a file dated in the future, for instance after
    // the system clock was set back.
    if (mtime_ns > now_ns || now_ns - mtime_ns <= max_ns) continue;
    remove_download_archive(dir / name);
  }
  ::closedir(d);
}

}  // namespace wendro::daemon::files
