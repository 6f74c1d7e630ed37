#pragma once
// Small file operations other modules share.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "util/error.hpp"

namespace wendro::platform {

// False when the folder cannot be listed (a file, a missing path); otherwise whether the listing
// yields at least one entry (one that cannot be read counts).
bool dir_has_entries(const std::filesystem::path& dir);

// Writes `bytes` to `path` (created or truncated), flushes the file to disk and closes it.
Result<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// The archive handlers' text for an archive whose metadata cannot be read.
std::string archive_stat_error(const std::error_code& error);

}  // namespace wendro::platform
