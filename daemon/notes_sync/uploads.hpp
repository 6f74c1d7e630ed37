#pragma once
// A change made through the notes requests reaches the bucket at once, without waiting for the
// vault's next pass: the note written is uploaded (the edit just made wins, no times compared),
// the note or folder removed has its objects deleted, and the manifest follows. Failures are
// only logged; the next pass repairs what these missed. Blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/config/live_targets.hpp"
#include "daemon/config/sections/notes.hpp"

namespace wendro::notes_sync {

// A copy of the vault's settings when it is kept here, enabled and has a bucket; else none.
std::optional<config::VaultSection> synced_vault_settings(const config::SharedConfig& config, std::string_view vault_id);

// `path` is the note's full path inside the vault's folder.
void push_note(const config::SharedConfig& config, std::string_view vault_id, const std::filesystem::path& path);
// Deletes the path's own object and every object below it (a folder's notes).
void delete_note_objects(const config::SharedConfig& config, std::string_view vault_id, const std::filesystem::path& path);

// What the notes requests report: the paths a request removed, then those it changed.
void sync_after_edit(const config::SharedConfig& config, std::string_view vault_id,
                     const std::vector<std::filesystem::path>& removed, const std::vector<std::filesystem::path>& changed);

}  // namespace wendro::notes_sync
