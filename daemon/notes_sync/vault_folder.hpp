#pragma once
// The small file operations that sync does in a vault, all through the vault's confined handle
// (nothing here reaches outside the vault folder, through "..", an absolute path or a link):
// opening the vault, opening a note without following a final link, reading and removing
// notes, and sweeping the temporary files that an interrupted atomic write left behind.

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/config/sections/notes.hpp"
#include "daemon/notes/vault/files.hpp"
#include "util/error.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/timestamp.hpp"

namespace wendro::notes_sync {

// Notes and manifests larger than this are not read by sync.
inline constexpr std::size_t kSyncReadLimit = 67'108'864;

// The vault's folder on this node (made when missing), opened beneath a confined handle.
Result<notes::VaultRoot> open_vault_folder(const config::VaultSection& vault);

struct PlainNote {
  platform::UniqueFd fd;
  struct stat meta {};
};
// The plain file at `note_path`; none when nothing is there. A folder, a link (never followed
// in the last component) or another kind of entry fails with "{} is not a regular file".
Result<std::optional<PlainNote>> open_plain_note(const platform::ScopedDir& dir, std::string_view note_path);

// The whole file, refusing more than `limit` bytes ("larger than {} bytes").
Result<std::string> read_whole(const PlainNote& note, std::size_t limit = kSyncReadLimit);

// The note's bytes; a missing note fails with "{} not found".
Result<std::string> read_local_note(const platform::ScopedDir& dir, std::string_view note_path);

// Removes the note, then each folder above it that it left empty (never the vault itself). A
// note already gone is silent; other failures are logged.
void remove_local_note(const platform::ScopedDir& dir, std::string_view note_path);

// Removes, below `folder` ("" for the vault), the temporary files of atomic writes last written
// 600 seconds or more before `now`. Links are never followed; failures are logged.
void sweep_stale_temp_files(const platform::ScopedDir& dir, std::string_view folder, Timestamp now);
bool is_atomic_write_temp_name(std::string_view name);

// Lowercase hex SHA-256 of a note's bytes.
std::string content_hash(std::string_view bytes);
// The file's last-write time as UTC.
Timestamp modified_time(const struct stat& meta);

// `folder` and `name` joined with "/" (either may be empty).
std::string join_note_path(std::string_view folder, std::string_view name);

}  // namespace wendro::notes_sync
