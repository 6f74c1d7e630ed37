/*
 * Gives the SSH replies their wire fields. Each one starts with the answering node's id, so that
 * id is the first element in the array form. A connection attempt ends in either SshConnected,
 * with the new session's id, or SshConnectFailed, with a reason and detail.
 */
#include "protocol/server_message/ssh.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// Only SshConnectFailed has optional members: the public key and fingerprint keys are left out
// when absent.
REC_SERVER_PAYLOAD(SshConnections, F(node_id).req(), F(connections).req())
REC_SERVER_PAYLOAD(SshConnectionSaved, F(node_id).req(), F(connection).req())
REC_SERVER_PAYLOAD(SshConnectionDeleted, F(node_id).req(), F(id).req())
REC_SERVER_PAYLOAD(SshConnected, F(node_id).req(), F(connection_id).req(), F(session_id).req())
REC_SERVER_PAYLOAD(SshConnectFailed, F(node_id).req(), F(connection_id).req(), F(reason).req(), F(detail).req(),
                   F(public_key).opt_or_none().omit_absent(), F(fingerprint).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(SshKeyInstalled, F(node_id).req(), F(connection_id).req())
REC_SERVER_PAYLOAD(SshCredentials, F(node_id).req(), F(credentials).req())
REC_SERVER_PAYLOAD(SshCredentialSaved, F(node_id).req(), F(credential).req())
REC_SERVER_PAYLOAD(SshCredentialDeleted, F(node_id).req(), F(id).req())
REC_SERVER_PAYLOAD(SshSecretMovedToVault, F(node_id).req(), F(connection).req(), F(credential).req(),
                   F(reused).req())
REC_SERVER_PAYLOAD(SshError, F(node_id).req(), F(message).req())

}  // namespace wendro::server_message
