#include "protocol/server_message/files/notes.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// `node_id` may be left out of an object but holds its place in the array form; the other
// optional keys may also end an array early, and are left out of the text when absent.
REC_SERVER_PAYLOAD(NoteList, F(node_id).opt(), F(vault_id).req(), F(vault_dir).req(), F(entries).req(),
                   F(folder_colors).req(), F(last_sync_unix).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(NoteContent, F(node_id).opt(), F(vault_id).req(), F(path).req(), F(content).req(),
                   F(sha256).req())
REC_SERVER_PAYLOAD(NoteBinary, F(node_id).opt(), F(vault_id).req(), F(path).req(), F(data).req(), F(mime).req(),
                   F(sha256).req())
REC_SERVER_PAYLOAD(NoteSaved, F(node_id).opt(), F(vault_id).req(), F(path).req(), F(sha256).req())
REC_SERVER_PAYLOAD(NoteWriteConflict, F(node_id).opt(), F(vault_id).req(), F(path).req(), F(current_sha256).req())
REC_SERVER_PAYLOAD(NoteActionResult, F(node_id).opt(), F(vault_id).req(), F(request_id).req(), F(path).req())
REC_SERVER_PAYLOAD(NoteSearchResults, F(node_id).opt(), F(vault_id).req(), F(request_id).req(), F(hits).req())
REC_SERVER_PAYLOAD(NoteError, F(node_id).opt(), F(vault_id).opt_or_none().omit_absent(),
                   F(path).opt_or_none().omit_absent(), F(request_id).opt_or_none().omit_absent(), F(message).req())
REC_SERVER_PAYLOAD(NotesChanged, F(vault_id).req())
REC_SERVER_PAYLOAD(VaultList, F(node_id).opt(), F(vaults).req())
REC_SERVER_PAYLOAD(VaultCreated, F(node_id).opt(), F(request_id).req(), F(vault).req())
REC_SERVER_PAYLOAD(NotesSettings, F(node_id).opt(), F(settings).req())
REC_SERVER_PAYLOAD(NotesSettingsError, F(node_id).opt(), F(vault_id).opt_or_none().omit_absent(), F(message).req())
REC_SERVER_PAYLOAD(NotesSyncResult, F(node_id).opt(), F(vault_id).req(), F(direction).req(), F(pulled).req(),
                   F(pushed).req(), F(last_sync_unix).opt_or_none().omit_absent(),
                   F(error).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(NotesS3TestResult, F(node_id).opt(), F(vault_id).req(), F(ok).req(), F(message).req())

}  // namespace wendro::server_message
