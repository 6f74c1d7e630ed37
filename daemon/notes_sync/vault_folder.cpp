/*
 * Gives sync its access to a vault's files: open_vault_folder yields the directory handle, and the
 * other file functions take that handle with a "/"-separated path relative to it. Reading runs in
 * steps, from a checked open through a bounded read to the whole note as a string. Removal tidies
 * up the emptied folders above a note, and the sweep walks the tree for old temporary files.
 * Errors of opening and reading go back to the caller, while removal and sweeping return nothing
 * and so cannot fail theirs.
 */
#include "daemon/notes_sync/vault_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "daemon/config/vault_paths.hpp"
#include "daemon/notes/log.hpp"
#include "daemon/notes/vault/vault_dir.hpp"
#include "util/crypto/hash.hpp"
#include "util/uuid.hpp"

namespace wendro::notes_sync {
namespace fs = std::filesystem;
using platform::Links;

namespace {

// A younger temporary file may belong to a write still under way, so it is left alone.
constexpr std::int64_t kStaleTempSeconds = 600;

// "a/b/c.md" gives "a/b", then "a", then the empty string, which is what ends the climb in
// remove_local_note.
std::string parent_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

}  // namespace

Result<notes::VaultRoot> open_vault_folder(const config::VaultSection& vault) {
  auto folder = config::notes_vaults_dir(vault);
  if (!folder) return std::unexpected(std::move(folder.error()).context(fmt::format("cannot find the folder of vault {}", vault.id)));
  return notes::open_vault_dir(*folder, config::vault_user_home(vault));
}

Result<std::optional<PlainNote>> open_plain_note(const platform::ScopedDir& dir, std::string_view note_path) {
  // Non-blocking, so that a FIFO in the note's place cannot hold the open up.
  auto fd = dir.open(note_path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0, Links::no_last);
  if (!fd) {
    // Absence is an ordinary answer here, an empty optional, so that callers can tell it from a
    // real failure.
    if (fd.error().code == ENOENT) return std::nullopt;
    // O_NOFOLLOW makes the open of a final link fail with ELOOP.
    if (fd.error().code == ELOOP) return failf("{} is not a regular file", note_path);
    return std::unexpected(fd.error().to_error());
  }
  PlainNote note{std::move(*fd), {}};
  if (::fstat(note.fd.get(), &note.meta) != 0) return failf("stat {}: {}", note_path, std::generic_category().message(errno));
  // A folder or a FIFO can be opened for reading, so the kind is checked here. Asking the open
  // descriptor, not the name, means the answer holds for the very file that will be read.
  if (!S_ISREG(note.meta.st_mode)) return failf("{} is not a regular file", note_path);
  // O_NONBLOCK was needed for the open alone; the reads that follow get an ordinary blocking
  // descriptor.
  int flags = ::fcntl(note.fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(note.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return note;
}

Result<std::string> read_whole(const PlainNote& note, std::size_t limit) {
  // Refuses a large file before anything is reserved or read. A file of exactly the limit is
  // accepted.
  if (static_cast<std::uint64_t>(note.meta.st_size) > limit) return failf("larger than {} bytes", limit);
  std::string out;
  out.reserve(static_cast<std::size_t>(note.meta.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(note.fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::generic_category().message(errno));
    }
    if (n == 0) return out;
    // The size in meta dates from the open, and the file may have grown since, so the limit is
    // checked again before each append.
    if (out.size() + static_cast<std::size_t>(n) > limit) return failf("larger than {} bytes", limit);
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Result<std::string> read_local_note(const platform::ScopedDir& dir, std::string_view note_path) {
  auto note = open_plain_note(dir, note_path);
  if (!note) return std::unexpected(std::move(note.error()));
  if (!*note) return failf("{} not found", note_path);
  return read_whole(**note);
}

void remove_local_note(const platform::ScopedDir& dir, std::string_view note_path) {
  auto removed = dir.remove(note_path, Links::no_last);
  if (!removed) {
    if (removed.error().code == ENOENT) return;
    notes::notes_log().warn("notes: failed to remove local note",
                            {log::kv("note", note_path), log::kv("error", removed.error().message())});
    return;
  }
  // After "a/b/c.md" it tries "a/b" and then "a". Removing a folder that still has entries fails,
  // so no contents are lost, and a failure of any kind ends the climb without a log line.
  for (std::string folder = parent_of(note_path); !folder.empty(); folder = parent_of(folder))
    if (!dir.remove(folder, Links::no_last)) break;  // not empty: the climb ends
}

// Accepts names such as "a.md.<uuid>.tmp" and "a.md.wendro-<uuid>.tmp": the last four characters
// go, then the part after the last remaining dot must parse as a UUID. A user's own "draft.tmp"
// has no second dot and is kept.
bool is_atomic_write_temp_name(std::string_view name) {
  if (!name.ends_with(".tmp")) return false;
  std::string_view rest = name.substr(0, name.size() - 4);
  auto dot = rest.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view id = rest.substr(dot + 1);
  if (id.starts_with("wendro-")) id.remove_prefix(7);
  return Uuid::parse(id).has_value();
}

void sweep_stale_temp_files(const platform::ScopedDir& dir, std::string_view folder, Timestamp now) {
  auto entries = dir.list(folder, Links::none);
  // A folder that cannot be listed is passed over with all below it, and the sweep goes on with
  // its siblings.
  if (!entries) return;
  for (const auto& entry : *entries) {
    std::string path = join_note_path(folder, entry.name);
    if (entry.type == platform::DirEntry::Type::dir) {
      sweep_stale_temp_files(dir, path, now);
      continue;
    }
    if (entry.type != platform::DirEntry::Type::file || !is_atomic_write_temp_name(entry.name)) continue;
    // The listing may be out of date by now, so the type is checked again along with the time.
    auto meta = dir.stat(path, Links::none);
    if (!meta || !S_ISREG(meta->st_mode)) continue;
    // At now = 1000 a file written at 400 is 600 seconds old and goes; one written at 401 stays. A
    // time in the future gives a negative age and also stays.
    if (now.seconds() - static_cast<std::int64_t>(meta->st_mtim.tv_sec) < kStaleTempSeconds) continue;
    if (auto removed = dir.remove(path, Links::none); removed) {
      notes::notes_log().info("notes: removed stale temp file", {log::kv("file", path)});
    } else {
      notes::notes_log().warn("notes: failed to remove stale temp file",
                              {log::kv("file", path), log::kv("error", removed.error().message())});
    }
  }
}

std::string content_hash(std::string_view bytes) { return crypto::sha256_hex(crypto::as_bytes(bytes)); }

Timestamp modified_time(const struct stat& meta) {
  return Timestamp(static_cast<std::int64_t>(meta.st_mtim.tv_sec), static_cast<std::uint32_t>(meta.st_mtim.tv_nsec));
}

std::string join_note_path(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (name.empty()) return std::string(folder);
  std::string out(folder);
  out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace wendro::notes_sync
