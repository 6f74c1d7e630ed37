#pragma once
// The process-wide steps start-up takes before anything else, and the release key report of
// the start log. None of them can stop the start: each reports its own outcome.

#include <filesystem>

#include "daemon/core/process_modes.hpp"

namespace wendro::daemon {

// Removes copies of this executable that an update moved aside.
void sweep_moved_aside_executables();

// Removes the temporary files that a kill during a write left in the data folder, the
// configuration folder and the configuration history (they may hold tokens or keys). Call it
// holding the instance lock, so that no writer of ours is at work.
void sweep_stale_temporary_files(ArgList args, const std::filesystem::path& data_dir);

// The release signing keys this build trusts, and a warning when it trusts the published test key.
void log_release_keys();

}  // namespace wendro::daemon
