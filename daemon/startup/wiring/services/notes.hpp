#pragma once
// What the notes vault requests reach of the server state: the live configuration, the
// blocking pool, the folder colours of the file layer, the staged uploads, and the vault sync
// (the last sync times, and the upload or deletion of what a request changed).

#include <memory>

#include "daemon/notes/notes_services.hpp"
#include "daemon/notes_sync/sync_state.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

// The daemon's one notes sync state, its changed vaults sent to the client connections.
const notes_sync::NotesSyncState& notes_sync_state(const ServerState& state);

std::shared_ptr<const notes::NotesServices> notes_services(const std::shared_ptr<ServerState>& state);

}  // namespace wendro::daemon
