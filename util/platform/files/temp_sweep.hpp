#pragma once
// Temporary files that a kill during a write leaves behind. The owner-only writers write a
// temporary file beside the target and rename or link it into place; a process killed in
// between leaves the temporary file, which may hold tokens or keys. At start, under the
// instance lock (so that no writer of ours is at work), the daemon removes those of its own
// naming.

#include <filesystem>
#include <string_view>
#include <vector>

namespace wendro::platform {

// ".<name>.tmp-<16 hex>" (write_private_file) or "<name>.<pid>-<16 hex>.tmp" (the create-once
// writer of identity files).
bool is_private_temp_name(std::string_view name);

// Removes the regular files directly in `dir` whose names are temporary names of ours; returns
// the paths removed. A missing folder has nothing to remove.
std::vector<std::filesystem::path> sweep_private_temp_files(const std::filesystem::path& dir);

}  // namespace wendro::platform
