// The vault entry requests: upload, delete, rename, copy, folders, colours and search (daemon/notes/handlers/serving.hpp).

#include "daemon/notes/handlers/serving.hpp"

namespace wendro::notes {

namespace cm = client_message;

void add_note_entry_handlers(daemon::server::HandlerTable& table, const std::shared_ptr<const NotesServices>& services,
                             const std::shared_ptr<daemon::server::PeerForwarder>& cluster, const std::optional<Uuid>& node_id) {
  add_note_handler<cm::UploadNote>(table, services, cluster, node_id);
  add_note_handler<cm::DeleteNote>(table, services, cluster, node_id);
  add_note_handler<cm::RenameNote>(table, services, cluster, node_id);
  add_note_handler<cm::CopyNote>(table, services, cluster, node_id);
  add_note_handler<cm::CreateFolder>(table, services, cluster, node_id);
  add_note_handler<cm::SetFolderColor>(table, services, cluster, node_id);
  add_note_handler<cm::SearchNotes>(table, services, cluster, node_id);
}

}  // namespace wendro::notes
