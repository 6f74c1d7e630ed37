#pragma once
// Owner-only files and folders: folders 0700, files 0600, owned by the effective user.
//
// Every folder and file made here is checked after creation (owner, type, mode), and a check
// that fails is an error, never a warning: keys, tokens and the configuration live in these
// files. Writes replace a file atomically (temporary file in the same folder, fsync, rename), so
// a reader sees the old content or the new one, never a mix.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::platform {

// Creates the folder (and missing parents) with mode 0700. An existing folder must be a real
// folder (not a link) owned by the effective user; group and world bits on it are removed,
// except on a shared folder (sticky bit, such as /tmp run as root), which is refused as it is.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// What a replacing write waits for: the new name on disk too (the folder flushed), or only the
// content, for a caller that renames the file again or writes several files into one folder and
// flushes it once (sync_folder).
enum class FolderSync { now, by_caller };

// Replaces `path` atomically with `bytes`, mode 0600. The folder must exist.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes,
                                FolderSync folder_sync = FolderSync::now);

// Flushes the folder's entries (the names renamed or created in it) to disk.
Result<void> sync_folder(const std::filesystem::path& dir);

// Creates `path` with `bytes`, mode 0600, only when nothing of that name exists. Returns false,
// leaving the existing entry untouched, when it does. The file appears complete or not at all.
Result<bool> create_private_file_once(const std::filesystem::path& path, std::string_view bytes);

// Succeeds when `path` is a regular file (not a link) owned by the effective user with no group
// or world access bits.
Result<void> check_private_file(const std::filesystem::path& path);

// Files read whole are capped at this size unless the caller says otherwise.
inline constexpr std::size_t kMaxReadBytes = 64u << 20;

// The whole content of a regular file (links followed) of at most `max_bytes`. A FIFO, a
// device or a folder in its place is refused without waiting, and so is a larger file.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = kMaxReadBytes);

}  // namespace wendro::platform
