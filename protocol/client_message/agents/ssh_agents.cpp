#include "protocol/client_message/agents/ssh_agents.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// SSH connections and credentials
REC_CLIENT_PAYLOAD(ListSshConnections, F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(SaveSshConnection, F(connection).req(), F(password).opt_or_none().omit_absent().secret(),
                   F(passphrase).opt_or_none().omit_absent().secret(),
                   F(private_key).opt_or_none().omit_absent().secret(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(DeleteSshConnection, F(id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(ConnectSsh, F(id).req(), F(node_id).opt_or_none(), F(owner).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(InstallSshKey, F(id).req(), F(password).req().secret(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(ListSshCredentials, F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(SaveSshCredential, F(credential).req(), F(secret).opt_or_none().omit_absent().secret(),
                   F(passphrase).opt_or_none().omit_absent().secret(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(DeleteSshCredential, F(id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(MoveSshSecretToVault, F(id).req(), F(name).req(), F(node_id).opt_or_none())
// Agent documents, assets and variables
REC_CLIENT_PAYLOAD(SaveAgentDoc, F(doc).req())
REC_CLIENT_PAYLOAD(DeleteAgentDoc, F(id).req())
REC_CLIENT_PAYLOAD(DiscoverAgentDocs, F(scope).req(), F(node_id).opt_or_none(), F(user).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(GetAgentDocStatus, F(doc_id).req(), F(node_id).opt_or_none(), F(user).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(PreviewAgentDoc, F(doc).req(), F(node_id).opt_or_none(), F(user).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(ApplyAgentDoc, F(doc_id).req(), F(targets).opt_or_none().omit_absent(), F(node_id).opt_or_none(),
                   F(user).opt_or_none().omit_absent(), F(overwrite).def(), F(bulk).def())
REC_CLIENT_PAYLOAD(SaveAgentAsset, F(asset).req())
REC_CLIENT_PAYLOAD(DeleteAgentAsset, F(id).req())
REC_CLIENT_PAYLOAD(DiscoverAgentAssets, F(scope).req(), F(node_id).opt_or_none(), F(user).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(GetAgentAssetStatus, F(scope).req(), F(node_id).opt_or_none(), F(user).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(PreviewAgentAsset, F(asset).req(), F(node_id).opt_or_none(), F(user).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(ApplyAgentAssets, F(ids).req(), F(node_id).opt_or_none(), F(user).opt_or_none().omit_absent(),
                   F(overwrite).def(), F(bulk).def())

}  // namespace wendro::client_message
