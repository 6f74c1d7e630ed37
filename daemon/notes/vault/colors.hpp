#pragma once
// The folder colours of a notes vault as the file operations change them: colouring one
// folder, and carrying the colours along when a folder is deleted or renamed (never failing
// the request that did it).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/notes/notes_services.hpp"
#include "daemon/notes/vault/files.hpp"

namespace wendro::notes {

// Moves the entries of `from` and of every folder below it to `to`; whether the file was
// rewritten.
Result<bool> move_folder_colors(const FolderColorStore& store, const std::filesystem::path& root, std::string_view from,
                                std::string_view to);

// The folders file's absolute path when `outcome` rewrote it; none when it changed nothing or
// failed (a failure logged at WARN "notes: folder colors not updated").
std::optional<std::filesystem::path> folders_file_if_changed(const std::filesystem::path& root,
                                                                 const Result<bool>& outcome);

// `set_folder_color`: "the vault root has no color", "not a folder: {}", the store's errors.
VaultFileOutcome set_folder_color(const VaultRoot& vault, const FolderColorStore& store, std::string_view path,
                                  const std::optional<std::string>& color, std::string_view request_id);

// After a delete or rename succeeded: the colours follow, the folders file joins `changed`.
void forget_deleted_folder_colors(const VaultRoot& vault, const FolderColorStore& store, std::string_view display_path,
                                  VaultFileOutcome& outcome);
void move_renamed_folder_colors(const VaultRoot& vault, const FolderColorStore& store, std::string_view from,
                                std::string_view to, VaultFileOutcome& outcome);

}  // namespace wendro::notes
