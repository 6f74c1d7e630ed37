#pragma once
// One push of a vault: its local changes brought into its bucket. The folder is walked, every
// note hashed; a note whose hash differs from the manifest's is uploaded when its local copy is
// strictly newer than the stored object (else the pull of the same pass takes the object), the
// objects of synced notes gone from the folder are deleted, and a changed manifest is saved. A
// note whose file is as the last push of this process saw it costs one metadata look and no
// read; any other unchanged note one read and one hash; neither makes a request. Hidden names are never pushed
// (but the root's folder-colour file), links are never followed, and local over-encoded
// duplicates are removed. Blocking: run it on the blocking pool.

#include <cstddef>

#include "daemon/config/sections/notes.hpp"
#include "util/error.hpp"

namespace wendro::notes_sync {

// The number of notes uploaded (deletions are not counted). A failure ends the push without
// saving the manifest, so the next push decides again for every note it had uploaded.
Result<std::size_t> push_vault(const config::VaultSection& vault);

}  // namespace wendro::notes_sync
