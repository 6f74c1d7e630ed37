#pragma once
// The notes vault file requests (listing, reading, writing, creating, uploading, deleting,
// renaming, copying, folders, folder colours, search): which node serves them, which vault
// they name, and the one dispatcher that runs the matching file operation and tells the
// vault's synchronisation what changed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemon/config/daemon_config.hpp"
#include "daemon/notes/notes_services.hpp"
#include "daemon/notes/vault/files.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/client_message.hpp"

namespace wendro::notes {

// The vault's folder from its settings (made when missing), opened beneath a confined handle,
// its instruction files seeded. Errors carry their chain of contexts.
Result<VaultRoot> open_notes_vault(const config::VaultSection& vault);

// The vault a request names: its id (empty or none: the first vault this node keeps).
// Errors: "no notes vault is kept on this node", "unknown vault: {}", "vault {} is not kept on
// this node".
Result<config::VaultSection> resolve_vault(const config::DaemonConfig& config, const std::optional<std::string>& requested);

// The vault id the request names: the optional one of the file, settings-read and bucket kinds,
// the required one of `delete_vault` and `set_notes_settings`; none for any other kind.
std::optional<std::string> request_vault_id(const ClientMessage& request);

// A request a peer forwarded for a vault whose nodes do not list that peer (`origin`, its id
// text): "vault {} is not available to the requesting node". The vault is the one named, or
// for none the first this node keeps; kinds that name no vault are never refused.
std::optional<std::string> forwarded_vault_refusal(const config::DaemonConfig& config, const ClientMessage& request,
                                                   std::string_view origin);

// Runs the file operation of the request's kind on the vault and answers its one reply with
// `node_id` and `vault_id` filled (and `last_sync_unix` on a listing); the paths it removed and
// changed go to `services.vault_changed`, removed first. Blocking.
ServerMessage serve_notes_file_request(const NotesServices& services, const ClientMessage& request,
                                     const config::VaultSection& vault, const std::optional<std::string>& node_id);

// The request's own error reply: `fs_chunk_error` for a chunk read, `notes_settings_error` for the
// settings kinds, the sync and bucket-test results for those, `note_error` for the other notes and
// vault kinds, the generic `error` for any other kind.
ServerMessage notes_request_error_reply(const ClientMessage& request, const std::optional<std::string>& node_id, std::string message);

// A reply another node gave for `request`: the generic `error` becomes the request's own error
// reply; a notes or vault reply gets `node_id` (replacing what it held); any other is left alone.
ServerMessage attach_note_error_detail(ServerMessage reply, const ClientMessage& request, const std::optional<std::string>& node_id);

// Sets the served vault's id on the notes replies that carry one; other kinds are left alone.
void stamp_reply_vault_id(ServerMessage& reply, const std::string& vault_id);

// Registers the thirteen vault file kinds and the two bucket kinds. `cluster` (null: this node runs alone) reaches the
// node a request names; `node_id` is this node's cluster id.
void add_notes_handlers(daemon::server::HandlerTable& table, std::shared_ptr<const NotesServices> services,
                        std::shared_ptr<daemon::server::PeerForwarder> cluster, std::optional<Uuid> node_id);

}  // namespace wendro::notes
