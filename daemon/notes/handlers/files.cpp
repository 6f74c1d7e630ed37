// The note file requests: list, read, write, create and read in chunks (daemon/notes/handlers/serving.hpp).

#include "daemon/notes/handlers/serving.hpp"

namespace wendro::notes {

namespace cm = client_message;

// Binds each note file kind to its own instance of add_note_handler, the same coroutine for every
// kind: it settles which node answers, then forwards the request or runs serve_here. A kind added
// here also needs a branch in with_file_request and run_operation.
void add_note_file_handlers(daemon::server::HandlerTable& table, const std::shared_ptr<const NotesServices>& services,
                            const std::shared_ptr<daemon::server::PeerForwarder>& cluster, const std::optional<Uuid>& node_id) {
  add_note_handler<cm::ListNotes>(table, services, cluster, node_id);
  add_note_handler<cm::ReadNote>(table, services, cluster, node_id);
  add_note_handler<cm::ReadNoteBinary>(table, services, cluster, node_id);
  add_note_handler<cm::WriteNote>(table, services, cluster, node_id);
  add_note_handler<cm::CreateNote>(table, services, cluster, node_id);
  add_note_handler<cm::ReadNoteChunk>(table, services, cluster, node_id);
}

}  // namespace wendro::notes
