#pragma once
// What the notes vault requests reach of the server state: the live configuration, the
// blocking pool, the folder colours of the file layer and the staged uploads.

#include <memory>

#include "daemon/notes/notes_services.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

std::shared_ptr<const notes::NotesServices> notes_services(const std::shared_ptr<ServerState>& state);

}  // namespace wendro::daemon
