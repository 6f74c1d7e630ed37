#pragma once
// The two requests that act on a vault's bucket at once: `sync_notes` (a pull, a push, or a
// push then a pull, reported with what changed) and `test_notes_s3` (the saved settings reach
// the bucket: the store is built and listed, nothing changed). Blocking: the request runs them
// on the blocking pool.

#include "daemon/config/sections/notes.hpp"
#include "daemon/notes_sync/sync_state.hpp"
#include "protocol/notes/notes_settings.hpp"
#include "protocol/server_message/files/notes.hpp"
#include "util/clock.hpp"

namespace wendro::notes_sync {

server_message::NotesSyncResult run_manual_sync(const config::VaultSection& vault, NotesSyncDirection direction,
                                                const NotesSyncState& state, Clock& clock = Clock::real());

server_message::NotesS3TestResult test_vault_connection(const config::VaultSection& vault);

}  // namespace wendro::notes_sync
