#include "protocol/client_message/files/files.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// Notes vaults and notes
REC_CLIENT_PAYLOAD(ListVaults, F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(CreateVault, F(name).req(), F(request_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(DeleteVault, F(vault_id).req(), F(request_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(ListNotes, F(node_id).opt_or_none(), F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(ReadNote, F(path).req(), F(node_id).opt_or_none(), F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(ReadNoteBinary, F(path).req(), F(node_id).opt_or_none(), F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(WriteNote, F(path).req(), F(content).req(), F(base_sha256).opt_or_none().omit_absent(),
                   F(node_id).opt_or_none(), F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(CreateNote, F(path).req(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(ReadNoteChunk, F(request_id).req(), F(path).req(), F(offset).req(), F(len).req(),
                   F(node_id).opt_or_none(), F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(UploadNote, F(path).req(), F(upload_id).req(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(DeleteNote, F(path).req(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(RenameNote, F(from).req(), F(to).req(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(CopyNote, F(from).req(), F(to).req(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(CreateFolder, F(path).req(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(SetFolderColor, F(path).req(), F(color).opt(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(SearchNotes, F(query).req(), F(request_id).req(), F(node_id).opt_or_none(),
                   F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(GetNotesSettings, F(node_id).opt_or_none(), F(vault_id).opt_or_none())
// Notes and OpenRouter settings
REC_CLIENT_PAYLOAD(SetNotesSettings, F(vault_id).req(), F(name).def(), F(enabled).req(), F(local_dir).req(),
                   F(user).def(), F(bucket).req(), F(prefix).def(), F(endpoint).req(), F(region).req(),
                   F(access_key).opt_or_none().secret(), F(secret_key).opt_or_none().secret(), F(sync_interval_secs).req(),
                   F(nodes).def(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(SetOpenRouterSettings, F(api_key).opt_or_none().secret())
REC_CLIENT_PAYLOAD(SyncNotes, F(direction).req(), F(node_id).opt_or_none(), F(vault_id).opt_or_none())
REC_CLIENT_PAYLOAD(TestNotesS3, F(node_id).opt_or_none(), F(vault_id).opt_or_none())

}  // namespace wendro::client_message
