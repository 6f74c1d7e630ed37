#pragma once
// Reading and writing the client's own files in its configuration folder (profiles.toml,
// known_nodes.toml): a missing file is no error, and a written one is owner-only and replaced
// whole, so a reader sees the old file or the new one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::client {

// The whole text, or none when the file does not exist; "reading <path>" on any other failure.
Result<std::optional<std::string>> read_config_file(const std::filesystem::path& path);
// Creates the folder (owner-only) and replaces the file with `text`, whose failure is reported
// as "serializing <what>".
Result<void> write_config_file(const std::filesystem::path& path, Result<std::string> text, std::string_view what);

}  // namespace wendro::client
