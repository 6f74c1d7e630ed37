// The requests on a vault's bucket: sync now and the connection test (daemon/notes/handlers/serving.hpp).

#include "daemon/notes/handlers/serving.hpp"

namespace wendro::notes {

namespace cm = client_message;

void add_note_bucket_handlers(daemon::server::HandlerTable& table, const std::shared_ptr<const NotesServices>& services,
                              const std::shared_ptr<daemon::server::PeerForwarder>& cluster, const std::optional<Uuid>& node_id) {
  add_note_handler<cm::SyncNotes>(table, services, cluster, node_id);
  add_note_handler<cm::TestNotesS3>(table, services, cluster, node_id);
}

}  // namespace wendro::notes
