#pragma once
// Each plugin's plain-text log on this node, "<plugin id>.log" in the logs folder: what its
// programs wrote to standard error and why runs or installs failed, one line per text line with
// the time and a label. Rotated once past 1 MiB; a read returns the last 64 KiB.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::daemon::plugins {

inline constexpr std::uintmax_t kPluginLogRotateBytes = 1048576;
inline constexpr std::uintmax_t kPluginLogReadWindow = 65536;

// Never fails its caller: a file that cannot be written is a WARN "failed to write plugin log".
void append_plugin_log(const std::filesystem::path& logs_dir, std::string_view plugin_id, std::string_view label,
                       std::string_view text);

// The end of the current log, from a whole line on; empty when there is none. Failure:
// "cannot read the plugin log: {}".
Result<std::string> read_plugin_log(const std::filesystem::path& logs_dir, std::string_view plugin_id);

// Deletes the current and the previous log; a file that is not there is no failure.
void remove_plugin_logs(const std::filesystem::path& logs_dir, std::string_view plugin_id);

}  // namespace wendro::daemon::plugins
