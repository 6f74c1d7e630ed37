#pragma once
// Replacing config.toml: the new text goes to an owner-only temporary file, the text being
// replaced is offered to the sealed configuration history, then the temporary file is renamed
// over the configuration. A reader sees the old file or the new one, never a mix.

#include <filesystem>
#include <string_view>

#include "daemon/config/daemon_config.hpp"
#include "util/error.hpp"
#include "util/history/config_history.hpp"

namespace wendro::config {

// `config_path` is the configured path (a link is followed; the link stays). The file is checked
// just before the rename: when someone else changed it since this save read it, the save reads
// it again and keeps that edit too; a file that keeps changing fails the save, left as it is.
// Saves take turns, within the process and (by a lock on the folder) with other processes.
Result<void> save_config_with_origin(const std::filesystem::path& config_path, const DaemonConfig& config,
                                     const history::ChangeOrigin& origin);
// With the daemon's own origin.
Result<void> save_config(const std::filesystem::path& config_path, const DaemonConfig& config);

// Records the file at `resolved_path` as a version before `new_text` replaces it. Never fails:
// problems are logged and the save goes on.
void record_config_history(const std::filesystem::path& config_path, const std::filesystem::path& resolved_path,
                           std::string_view new_text, const history::ChangeOrigin& origin);

// Records the current file as a version (a pre-update snapshot, for example). Never fails.
void record_config_snapshot(const std::filesystem::path& config_path, const history::ChangeOrigin& origin);

// The canonical form of `path` following links; for a dangling link, the path its last link
// points to; otherwise `path` itself.
std::filesystem::path resolve_config_file(const std::filesystem::path& path);

}  // namespace wendro::config
