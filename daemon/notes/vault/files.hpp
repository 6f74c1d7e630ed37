#pragma once
// The file operations on a notes vault's contents: reading, writing with a conflict check,
// creating, deleting, renaming, copying and making folders, and the two agent-side helpers
// (the vault's root folder, the notes an agent message links to). Every path a request names
// is normalised, resolved against the vault's canonical root and then reached only through a
// directory handle on that root, so nothing outside the vault can be read or changed, also
// through a link swapped in between the two steps.
//
// Each operation answers one reply (its `node_id` and `vault_id` are the caller's to fill) and
// the absolute paths it changed or removed, for the vault's synchronisation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"
#include "util/platform/files/scoped_fs.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::notes {

inline constexpr std::size_t kNoteTextLimit = 1'048'576;
inline constexpr std::size_t kNoteBinaryLimit = 26'214'400;
inline constexpr std::size_t kNoteChunkLimit = 8'388'608;

// An opened vault: the canonical root folder and a handle confined to it.
struct VaultRoot {
  std::filesystem::path root;
  platform::ScopedDir dir;
};
Result<VaultRoot> open_vault_root(const std::filesystem::path& folder);

// What an operation answers and what it changed (absolute paths).
struct VaultFileOutcome {
  ServerMessage reply;
  std::vector<std::filesystem::path> changed;
  std::vector<std::filesystem::path> removed;
};

// The relative path a request names ("" for the vault root), or "path escapes vault root".
Result<std::string> normalize_vault_path(std::string_view text);
// A relative path as clients see it: forward slashes.
std::string vault_display_path(std::string_view relative);
// The text of a failed resolution: "path not found: {}", "path escapes vault root ({})" or
// "path unavailable: {}".
std::string describe_vault_path_error(const platform::FsError& error);
// An entry that must exist, in its canonical form below the root ("" for the root).
Result<std::string> resolve_existing_vault_path(const VaultRoot& vault, std::string_view text);
// An entry to be made: its parent folders are created (and stay), the parent resolved, the
// final name joined unresolved. "cannot target the vault root itself", "path has no file name".
Result<std::string> resolve_new_vault_path(const VaultRoot& vault, std::string_view text);

struct OpenedNote {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
};
Result<OpenedNote> open_note_for_read(const VaultRoot& vault, std::string_view relative);
// At most `limit` bytes; "{} is too large ({} bytes; max {})" above it.
Result<std::string> read_note_limited(const VaultRoot& vault, std::string_view relative, std::string_view request_path,
                                      std::size_t limit);

VaultFileOutcome read_note(const VaultRoot& vault, std::string_view path);
VaultFileOutcome read_note_binary(const VaultRoot& vault, std::string_view path, const char* (*guess_mime)(std::string_view));
VaultFileOutcome write_note(const VaultRoot& vault, std::string_view path, std::string_view content,
                            const std::optional<std::string>& expected_sha256);
// `create_note` with kind word "note" and no source; an upload with "file" and its staged file.
VaultFileOutcome create_vault_file(const VaultRoot& vault, std::string_view path, std::string_view request_id,
                                   const std::optional<std::filesystem::path>& source, std::string_view kind_word);
VaultFileOutcome create_note(const VaultRoot& vault, std::string_view path, std::string_view request_id);
VaultFileOutcome read_note_chunk(const VaultRoot& vault, std::string_view path, std::uint64_t offset, std::uint64_t len,
                                 std::string_view request_id);
VaultFileOutcome delete_note(const VaultRoot& vault, std::string_view path, std::string_view request_id);
VaultFileOutcome rename_note(const VaultRoot& vault, std::string_view from, std::string_view to, std::string_view request_id);
VaultFileOutcome copy_note(const VaultRoot& vault, std::string_view from, std::string_view to, std::string_view request_id);
VaultFileOutcome create_folder(const VaultRoot& vault, std::string_view path, std::string_view request_id);

// Copies the entry `source_name` of `source` to `target_name` in `target` (a folder with all it
// holds, hidden names included), adding each copied file's relative path below `target_relative`.
Result<void> copy_vault_tree(const platform::ScopedDir& source, std::string_view source_name, const platform::ScopedDir& target,
                             std::string_view target_name, const std::string& target_relative,
                             std::vector<std::string>& copied);

// The vault's root folder (opened, so it exists).
Result<std::filesystem::path> vault_root_path(const std::filesystem::path& folder);
// The display paths of the linked notes, in order, without repeats; a folder or a missing
// entry fails the whole check.
Result<std::vector<std::string>> check_linked_notes(const VaultRoot& vault, const std::vector<std::string>& paths);

}  // namespace wendro::notes
