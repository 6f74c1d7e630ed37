#pragma once
// Putting a new build of an executable in place of one that may be running. A rename over the
// target is tried first; when it fails while the target exists, the target is moved aside to
// "<name>.<ms>.old" in its own folder and the new file moved in. Moved-aside files are deleted
// by a later sweep.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "util/error.hpp"

namespace wendro::self_replace {

// `now_ms` (Unix milliseconds) names the aside file; the system clock when absent.
Result<void> replace_executable_in_use(const std::filesystem::path& new_path, const std::filesystem::path& target,
                            std::optional<std::uint64_t> now_ms = std::nullopt);

// True for "<name>.old" and "<name>.<digits>.old".
bool is_moved_aside_name(std::string_view name, std::string_view target_name);

// Deletes the moved-aside files of one target; best effort, every outcome logged.
void sweep_moved_aside_binaries(const std::filesystem::path& target);

}  // namespace wendro::self_replace
