#pragma once
// The process-wide steps start-up takes before anything else, and the release key report of
// the start log. None of them can stop the start: each reports its own outcome.

namespace wendro::daemon {

// Asks for a higher CPU priority (nice -5); without the right to, the daemon keeps the default.
void raise_process_priority();

// Removes copies of this executable that an update moved aside.
void sweep_moved_aside_executables();

// The release signing keys this build trusts, and a warning when it trusts the published test key.
void log_release_keys();

}  // namespace wendro::daemon
