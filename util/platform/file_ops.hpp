#pragma once
// Two small file operations other modules share.

#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace wendro::platform {

// False when the folder cannot be listed (a file, a missing path); otherwise whether the listing
// yields at least one entry (one that cannot be read counts).
bool dir_has_entries(const std::filesystem::path& dir);

// Writes `bytes` to `path` (created or truncated), flushes the file to disk and closes it.
Result<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes);

}  // namespace wendro::platform
