// The vault list requests: list, create, delete, and a vault's settings (daemon/notes/handlers/serving.hpp).

#include "daemon/notes/handlers/serving.hpp"

namespace wendro::notes {

namespace cm = client_message;

// Uses the same template as the file kinds, so node routing and the credential rule hold here too.
// forwarded_vault_refusal checks delete and both settings kinds against the vault's node list;
// list and create name no vault and pass it.
void add_vault_list_handlers(daemon::server::HandlerTable& table, const std::shared_ptr<const NotesServices>& services,
                             const std::shared_ptr<daemon::server::PeerForwarder>& cluster, const std::optional<Uuid>& node_id) {
  add_note_handler<cm::ListVaults>(table, services, cluster, node_id);
  add_note_handler<cm::CreateVault>(table, services, cluster, node_id);
  add_note_handler<cm::DeleteVault>(table, services, cluster, node_id);
  add_note_handler<cm::GetNotesSettings>(table, services, cluster, node_id);
  add_note_handler<cm::SetNotesSettings>(table, services, cluster, node_id);
}

}  // namespace wendro::notes
