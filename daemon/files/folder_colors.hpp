#pragma once
// The colours of a notes vault's folders, kept in ".wendro-folders.json" at the vault's root so
// that they travel with the vault. The file is read and replaced whole below a handle of the
// root (a link cannot lead it elsewhere); a damaged file stops every change until a user fixes
// or removes it, and is never overwritten.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/files/file_window.hpp"
#include "protocol/notes/folders_file.hpp"

namespace wendro::daemon::files {

inline constexpr std::string_view kFoldersFileName = ".wendro-folders.json";
inline constexpr std::size_t kMaxFoldersFileBytes = 262'144;

// "red", "orange", "yellow", "green", "teal", "blue", "purple", "pink", "gray" (exact).
bool is_folder_color(std::string_view color);

// The vault's file; a missing one reads as version 1 with no folders. Errors: "cannot read {}:
// {}", "{} is larger than 262144 bytes", "{} is not valid; fix or remove it: {}", "{} has
// version {}, this node reads version 1".
Answer<FoldersFile> load_folders_file(const std::filesystem::path& vault_root);

// Replaces the file by a temporary file and a rename. Errors: "too many folder colors: {} would
// exceed 262144 bytes" (nothing written), "cannot write {}: {}".
Answer<void> save_folders_file(const std::filesystem::path& vault_root, const FoldersFile& file);

// Sets (or with none clears) a folder's colour; whether the file changed. An entry left with no
// colour and no kept keys goes. Error "unknown folder color: {}" before the file is read, or
// those of loading and saving.
Answer<bool> set_folder_color(const std::filesystem::path& vault_root, const std::string& folder,
                              const std::optional<std::string>& color);

// Forgets the colours of a deleted folder and of every folder below it ("docs" and "docs/...",
// byte for byte); whether the file changed.
Answer<bool> forget_folder_colors(const std::filesystem::path& vault_root, std::string_view folder);

}  // namespace wendro::daemon::files
