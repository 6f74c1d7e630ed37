#include "protocol/server_message/node/admin.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

REC_SERVER_PAYLOAD(DaemonUpdateAck, F(node_id).opt_or_none(), F(ok).req(), F(message).req())
REC_SERVER_PAYLOAD(DaemonRestartAck, F(node_id).opt_or_none(), F(ok).req(), F(message).req())
REC_SERVER_PAYLOAD(TlsSetupAck, F(node_id).opt_or_none(), F(ok).req(), F(message).req())
REC_SERVER_PAYLOAD(TunnelSetupAck, F(ok).req(), F(message).req())
// `node_id` may be null, but its array element must be there.
REC_SERVER_PAYLOAD(NodeClaim, F(node_id).opt(), F(node_name).req(), F(endpoint_id).req(), F(account).req(),
                   F(issued_at).req(), F(signature).req())
// The settings' bearer token is hidden by the record's own debug form.
REC_SERVER_PAYLOAD(RemoteUpdateSettings, F(settings).req())
REC_SERVER_PAYLOAD(ClusterPreferences, F(preferences).req())
REC_SERVER_PAYLOAD(FeatureFlags, F(flags).req(), F(cluster).req())
REC_SERVER_PAYLOAD(Members, F(config).req())
REC_SERVER_PAYLOAD(RemoteUpdateAvailable, F(manifest_url).req(), F(manifest_version).req(),
                   F(manifest_build_date).def(), F(daemon_version).req())
REC_SERVER_PAYLOAD(ClientArtifactList, F(entries).req())
REC_SERVER_PAYLOAD(ClientArtifactChunk, F(kind).req(), F(platform).req(), F(version).req(), F(sha256).req(),
                   F(filename).req(), F(total_size).req(), F(offset).req(), F(data).req(), F(last).req())
REC_SERVER_PAYLOAD(ClientArtifactError, F(kind).req(), F(platform).req(), F(message).req())
REC_SERVER_PAYLOAD(TerminalOpened, F(session).req())
REC_SERVER_PAYLOAD(NodeCommandStarted, F(node_id).req(), F(command_name).req(), F(session).req())
REC_SERVER_PAYLOAD(NodeCommandError, F(node_id).req(), F(command_name).req(), F(message).req())

}  // namespace wendro::server_message
