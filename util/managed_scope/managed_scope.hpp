#pragma once
// Writes, reads and deletes confined to a managed scope: a root folder (an agent's configuration
// folder, a notes vault, a coding tool's settings folder) under which the daemon's file work must
// stay, whatever the destination path holds ("..", an absolute part, or a link anywhere on the way).
//
// Two layers: the destination is first resolved against the canonical root and refused when it
// leaves it; the file is then reached by a path relative to a handle of the root (ScopedDir), which
// never resolves to anything outside it, so a folder swapped for a link in between is caught too.
// Nothing is held open between calls and nothing here logs.

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/managed_scope/file_owner.hpp"
#include "util/platform/files/scoped_fs.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::scope {

// An error of the handle-level operations: the errno value, or 0 for a refusal of our own.
struct IoError {
  int code = 0;
  std::string text;
  bool not_found() const { return code == ENOENT; }
};
template <class T>
using IoResult = std::expected<T, IoError>;
// The scope-level operations fail with a text that is shown to the user as it stands.
template <class T>
using ScopeResult = std::expected<T, std::string>;

// The text of a confined operation's failure ("a path led outside of the filesystem" for an escape).
IoError io_error(const platform::FsError& error);

struct OpenedFile {
  platform::UniqueFd fd;
  struct stat meta {};
};

struct ScopeRoot {
  platform::ScopedDir dir;
  std::string relative;  // the resolved destination below the canonical root
};

struct ScopedRead {
  std::string bytes;  // at most the limit plus one, so a caller can tell an oversized file
  struct stat meta {};
};

struct WriteOptions {
  std::optional<mode_t> mode;        // set on the file; none: a replaced file keeps its mode
  std::optional<FileOwner> owner;    // given to the file and the folders made for it
};

// The destination with every link resolved, refused when it lies outside the canonical root.
// A destination that is itself a link is followed when its target lies inside the scope.
ScopeResult<std::filesystem::path> resolve_in_managed_scope(const std::filesystem::path& root,
                                                            const std::filesystem::path& destination);
// The root's canonical path and a handle on it ("cannot safely resolve managed scope root: ..."
// when it is missing, "cannot open managed scope root: ..." when it cannot be opened).
struct OpenedScopeRoot {
  std::filesystem::path canonical;
  platform::ScopedDir dir;
};
ScopeResult<OpenedScopeRoot> open_scope_root(const std::filesystem::path& root);
// The root alone as a handle.
ScopeResult<platform::ScopedDir> open_scope_root_dir(const std::filesystem::path& root);
// `base` with each non-empty "/"-separated part of `relative` appended in order.
std::filesystem::path join_slash_path(const std::filesystem::path& base, std::string_view relative);
// The canonical root as a handle and the resolved destination relative to it.
ScopeResult<ScopeRoot> open_managed_scope_root(const std::filesystem::path& root,
                                               const std::filesystem::path& destination);

// A regular file beneath `dir`, opened read-only; none when it does not exist.
IoResult<std::optional<OpenedFile>> open_file_in_dir(const platform::ScopedDir& dir, std::string_view relative);
// Creates the folders of `folder` one by one (existing ones are fine) and returns a handle of
// the last; an empty `folder` gives a copy of `dir`.
IoResult<platform::ScopedDir> create_dirs_in_scope(const platform::ScopedDir& dir, std::string_view folder,
                                                   const std::optional<FileOwner>& owner = std::nullopt);
// Writes a temporary file beside the destination, flushes it and renames it over the
// destination, so readers see the old or the new content; on failure the temporary file is
// removed and the destination keeps its content. A destination that exists keeps its mode.
IoResult<void> atomic_write_in_dir(const platform::ScopedDir& dir, std::string_view relative, std::string_view bytes,
                                   const WriteOptions& options = {});
// A regular file beneath `dir` read up to `limit` bytes (plus one); none when it does not exist.
IoResult<std::optional<ScopedRead>> read_file_in_dir(const platform::ScopedDir& dir, std::string_view relative,
                                                     std::size_t limit);

ScopeResult<void> write_in_managed_scope(const std::filesystem::path& root, const std::filesystem::path& destination,
                                         std::string_view bytes, const WriteOptions& options = {});
// None when the file does not exist.
ScopeResult<std::optional<ScopedRead>> read_in_managed_scope(const std::filesystem::path& root,
                                                             const std::filesystem::path& destination,
                                                             std::size_t limit);
// Empties the file in place and writes `bytes` into it (the file itself is kept, not replaced);
// a folder or link is never emptied. Readers may see it empty or partly written.
ScopeResult<void> overwrite_in_scope(const std::filesystem::path& root, const std::filesystem::path& destination,
                                     std::string_view bytes);
// Removes the file, then each folder above it that became empty, up to (never including)
// `stop_folder`, and never the root.
ScopeResult<void> delete_in_managed_scope(const std::filesystem::path& root, const std::filesystem::path& destination,
                                          const std::filesystem::path& stop_folder);
// Removes the file (a link itself, never its target) and nothing above it; a file that does not
// exist counts as removed. Scope refusals come as they are, other failures as "remove <path>: <cause>".
ScopeResult<void> remove_in_managed_scope(const std::filesystem::path& root, const std::filesystem::path& destination);

// The target of a link; none for anything else or when it cannot be read.
std::optional<std::string> symlink_target_text(const std::filesystem::path& path);
inline constexpr std::size_t kTextFileCap = 262144;
// The first 256 KiB of a regular file as text (invalid UTF-8 replaced); none otherwise.
std::optional<std::string> read_text_file_capped(const std::filesystem::path& path);
// At most `limit` bytes from the start of the file.
Result<std::string> read_file_limited(const std::filesystem::path& path, std::size_t limit);

}  // namespace wendro::scope
