/*
 * Attaches the payloads that carry cluster-wide settings to the peer message set, most as one
 * required value. SyncClusterConfig is looser: peers, node_removals and removed_addresses must be
 * present, while the other keys may be missing. A message without ssh_secret_key, for example,
 * reads as an empty string, the same as a sender that holds none. The SSH key and the forge
 * credential are marked secret, so they travel in full but are not printed.
 */
#include "protocol/peer_message/config_sync.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

REC_PEER_PAYLOAD(SyncRemoteUpdateConfig, F(settings).req())
REC_PEER_PAYLOAD(SyncClusterPreferences, F(preferences).req())
REC_PEER_PAYLOAD(SyncVaults, F(vaults).req())
REC_PEER_PAYLOAD(SyncOpenRouterConfig, F(config).req())
REC_PEER_PAYLOAD(SyncGithubConfig, F(config).req())
REC_PEER_PAYLOAD(SyncAzureDevopsConfig, F(config).req())
REC_PEER_PAYLOAD(SyncGitlabConfig, F(config).req())
REC_PEER_PAYLOAD(SyncForgeSecret, F(kind).req(), F(account_id).req(), F(updated_at).req(), F(secret).req().secret())
REC_PEER_PAYLOAD(SyncClusterFeatureConfig, F(config).req())
REC_PEER_PAYLOAD(SyncMembership, F(records).req())
REC_PEER_PAYLOAD(SyncClusterMembers, F(config).req())
REC_PEER_PAYLOAD(SyncTrustZones, F(config).req())
REC_PEER_PAYLOAD(SyncClusterConfig, F(peers).req(), F(advertise_addresses).def(), F(peer_nodes).def(),
                 F(ssh_secret_key).def().secret(), F(ssh_secret_key_owner).opt_or_none(),
                 F(tunnel_enabled).opt_or_none(), F(tunnel_enabled_updated_at).opt_or_none(),
                 F(node_removals).req(), F(removed_addresses).req())

}  // namespace wendro::peer_message
