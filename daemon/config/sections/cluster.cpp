/*
 * Describes the cluster settings and the members policy to the record layer. Removal marks and
 * signed member records require their fields, while the section around them has a default for each
 * of its own. The older single advertise address is marked read only, and the cluster token is
 * marked secret.
 */
#include "daemon/config/sections/cluster.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro::config {

// No field is required here, so a peer may be listed with nothing but its addresses, before its
// node id or identity is known.
REC_RECORD(PeerEntry, F(node_id).def(), F(name).def(), F(addresses).def(), F(identity).def(),
           F(identity_updated_at).def())

REC_RECORD(NodeRemoval, F(node_id).req(), F(removed).req(), F(updated_at).req())

REC_RECORD(MemberRecord, F(node_id).req(), F(identity).req(), F(admitted).req(), F(updated_at).req(),
           F(issuer).req(), F(issuer_identity).req(), F(signature).req())

REC_RECORD(ClusterSection, F(node_id).def(), F(peers).def(), F(peer_port).def(), F(cluster_token).def().secret(),
           F(members).def().omit_empty(), F(cluster_token_rotated_at).def(), F(advertise_address).def().read_only(),
           F(advertise_addresses).def(), F(display_name).def(), F(peer_nodes).def(),
           F(removed_nodes).def().omit_empty(), F(removed_addresses).def().omit_empty(), F(controllers).def())

REC_ENUM(MemberRole, V(member, "member"), V(owner, "owner"))

REC_RECORD(ClusterMember, F(account_id).req(), F(display_name).req(), F(role).def(), F(default_os_user).def(),
           F(os_users).def(), F(claude_account).def())

REC_RECORD(ClusterMembersConfig, F(members).def(), F(updated_at).def())

}  // namespace wendro::config
