#pragma once
// Whether a platform's staging folder holds a daemon build worth offering: the daemon program
// under its own name (or its former one), else the last of the folder's other files that could
// be one. Staging side files (sidecars, build dates, partial downloads) and the run-as helper
// never count, nor does an empty file. Blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wendro::daemon::node_update {

// The entry's path when it could be a daemon program: a regular file (links followed) whose
// name is neither a staging side file nor the run-as helper's (a name that is not UTF-8 text
// skips those two tests).
std::optional<std::filesystem::path> is_daemon_build_file(const std::filesystem::directory_entry& entry);

// True when `base`/`candidate` holds a daemon build: `candidate` equal to `accepted` without a
// look at the disk; else the first of "wendrod", "wendrod.exe", "zaphd", "zaphd.exe" there as a
// regular file, or the entry that sorts last among those `is_daemon_build_file` accepts, when it
// is not empty. Disk failures give false.
bool folder_holds_daemon_build(const std::filesystem::path& base, const std::optional<std::string>& accepted,
                               std::string_view candidate);

}  // namespace wendro::daemon::node_update
