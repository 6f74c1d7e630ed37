/*
 * Binds each cluster request struct to the field list by which its payload is read, written and
 * printed. A req() field must be present, a def() field falls back to its default when absent, and
 * an opt_or_none() field then reads as none. The entries follow the order of the struct members;
 * keep that order, since a payload may also be an array read by position.
 */
#include "protocol/client_message/cluster_admin.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// An initialiser in the struct does not make a field optional: `restart` and `early_access` start
// as false there but are req() here, while `refresh_artifacts` is def() and may be left out. A
// PatchClusterPreferences that holds only `unset` therefore reads with an empty `set`. Credentials
// carry secret() to keep them out of debug output, so a new credential field needs it too.
REC_CLIENT_PAYLOAD(RemoveNode, F(node_id).req())
REC_CLIENT_PAYLOAD(RemovePeerAddress, F(address).req())
REC_CLIENT_PAYLOAD(TrustPeerIdentity, F(node_id).req(), F(identity).req())
REC_CLIENT_PAYLOAD(AdmitMember, F(node_id).req(), F(identity).req())
REC_CLIENT_PAYLOAD(RevokeMember, F(identity).req())
REC_CLIENT_PAYLOAD(RotateClusterToken, F(exclude).def())
REC_CLIENT_PAYLOAD(CreateWatchToken, F(label).req(), F(scopes).req(), F(expires_at).opt_or_none())
REC_CLIENT_PAYLOAD(RevokeWatchToken, F(token_id).req())
REC_CLIENT_PAYLOAD(InitCluster, F(cluster_token).req().secret(), F(peer_nodes).req(), F(members).req(),
                   F(advertise_address).opt_or_none(), F(peer_port).opt_or_none(), F(display_name).opt_or_none(),
                   F(restart).req())
REC_CLIENT_PAYLOAD(SetRemoteUpdateSettings, F(settings).req())
REC_CLIENT_PAYLOAD(SetClusterPreferences, F(preferences).req())
REC_CLIENT_PAYLOAD(PatchClusterPreferences, F(set).def(), F(unset).def())
REC_CLIENT_PAYLOAD(SetClusterFeatureConfig, F(early_access).req(), F(overrides).req())
REC_CLIENT_PAYLOAD(SaveMember, F(member).req())
REC_CLIENT_PAYLOAD(RemoveMember, F(account_id).req())
REC_CLIENT_PAYLOAD(DaemonSelfUpdateFromUrl, F(manifest_url).req(), F(token).opt_or_none().secret(),
                   F(refresh_artifacts).def())
REC_CLIENT_PAYLOAD(RelayDaemonSelfUpdateFromUrl, F(target_node_id).req(), F(manifest_url).req(),
                   F(token).opt_or_none().secret(), F(refresh_artifacts).def())
REC_CLIENT_PAYLOAD(ClusterSelfUpdateFromUrl, F(manifest_url).opt_or_none(), F(token).opt_or_none().secret(),
                   F(refresh_artifacts).def(), F(node_ids).opt_or_none())
REC_CLIENT_PAYLOAD(RelayDaemonRestart, F(target_node_id).req())
REC_CLIENT_PAYLOAD(RelayEnableTls, F(target_node_id).req(), F(tailscale_name).opt_or_none())
REC_CLIENT_PAYLOAD(RelayTunnelEnable, F(enabled).req())
REC_CLIENT_PAYLOAD(SignNodeClaim, F(account).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(SubscribeOutput, F(session_id).req(), F(from_seq).opt_or_none())
REC_CLIENT_PAYLOAD(UnsubscribeOutput, F(session_id).req())
REC_CLIENT_PAYLOAD(OpenTerminal, F(working_dir).req(), F(command).req(), F(args).opt_or_none(),
                   F(name).opt_or_none())

}  // namespace wendro::client_message
