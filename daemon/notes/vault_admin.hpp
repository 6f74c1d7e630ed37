#pragma once
// The requests that read or change the cluster's vault list: list, create, delete, and a
// vault's settings read and written. A change is made under the configuration's writer lock
// and saved before it is released; a failed save puts the list back as it was, so memory and
// config.toml never disagree. After a change, a node left out of a vault loses that vault's
// storage credentials, and the sync looks at the vaults again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/notes/notes_services.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::notes {

// The id of a new vault: the name lower-cased, each run of characters other than ASCII
// letters and digits one "-", at most 40 characters ("vault" when nothing is left), then "-2",
// "-3", ... until no configured vault has it.
std::string vault_id_slug(std::string_view name, const std::vector<std::string>& taken);

// Each answers its one success reply, or the failure text the request's error reply carries.
ServerMessage list_vaults(const NotesServices& services);
Result<ServerMessage> create_vault(const NotesServices& services, const client_message::CreateVault& request);
Result<ServerMessage> delete_vault(const NotesServices& services, const client_message::DeleteVault& request);
Result<ServerMessage> get_notes_settings(const NotesServices& services, const client_message::GetNotesSettings& request);
Result<ServerMessage> set_notes_settings(const NotesServices& services, const client_message::SetNotesSettings& request);

// The vault-list request's reply, or its error reply; false for every other kind.
bool is_vault_admin_request(const ClientMessage& request);
ServerMessage serve_vault_admin(const NotesServices& services, const ClientMessage& request);

}  // namespace wendro::notes
