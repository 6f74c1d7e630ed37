#pragma once
// One pull of a vault: its folder brought up to date with its bucket. Every note whose object
// is newer than the local copy and holds other bytes is downloaded; legacy encoded keys move to
// their real names and over-encoded duplicates are deleted; a note deleted in the bucket is
// deleted here when it is still as it was last synced. Last writer wins by modification time;
// the push carries local changes the other way.
//
// Nothing from the bucket is written outside the vault: keys that decode to "..", a separator,
// a NUL or another control character, and keys whose local place is reached through a link
// out of the vault, are passed over with a warning. Blocking: run it on the blocking pool.

#include <cstddef>

#include "daemon/config/sections/notes.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace wendro::notes_sync {

// The number of local changes (notes written plus remote deletions applied). A failure ends
// the pull without saving the manifest; what it already wrote stays.
Result<std::size_t> pull_vault(const config::VaultSection& vault, Clock& clock = Clock::real());

}  // namespace wendro::notes_sync
