#pragma once
// The daemon carries a copy of the run-as helper built with it, and at every start makes the
// file "wendro-runas" next to its own executable that copy, so that an update of the daemon
// updates the helper too. An identical file is left alone; a different one is moved aside to
// "wendro-runas.old" until the new one is written, and put back when writing fails. Nothing
// here stops the start: every outcome is only logged.

#include <filesystem>
#include <span>

namespace wendro::daemon {

// The helper linked into this executable; empty in a build that carries none.
std::span<const unsigned char> embedded_runas_helper();

// Refreshes the helper next to `daemon_exe` from `helper`.
void refresh_runas_helper(std::span<const unsigned char> helper, const std::filesystem::path& daemon_exe);
// The same for this process: its executable and its embedded helper.
void refresh_runas_helper();

}  // namespace wendro::daemon
