/*
 * Maps the cluster payload structs to their wire fields, one declaration per struct, for the
 * shared message reader and writer. Each F entry names a struct member and says whether it must be
 * present, takes a default or may be none. The order of entries matters too, since a payload can
 * also come as a positional array.
 */
#include "protocol/server_message/node/cluster.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// Below, both the cluster token and a new watch token's text carry the secret mark; keep it on
// them when editing these lists.
REC_SERVER_PAYLOAD(ClusterStatus, F(cluster).req())
REC_SERVER_PAYLOAD(Redirect, F(leader_address).req())
REC_SERVER_PAYLOAD(ClusterConfig, F(node_id).req(), F(peer_port).req(), F(peers).req(), F(advertise_addresses).def(),
                   F(pairing).req(), F(identity).req(), F(default_pty_shell).opt_or_none(),
                   F(cluster_token).opt_or_none().secret(), F(commands).def(), F(default_session_user).opt_or_none(),
                   F(keyboard_shortcuts).def(), F(tunnel_enabled).def(), F(tunnel_endpoint_id).opt_or_none(),
                   F(tunnel_relay_url).opt_or_none())
REC_SERVER_PAYLOAD(ClusterMembers, F(records).req())
REC_SERVER_PAYLOAD(ClusterActionAck, F(action).req(), F(ok).req(), F(message).req())
REC_SERVER_PAYLOAD(ClusterTokenRotated, F(updated).req(), F(pending).req(), F(revoked).req())
// `token` describes the new token and holds no secret: it is shown, the secret is not.
REC_SERVER_PAYLOAD(WatchTokenCreated, F(token).req(), F(secret).req().secret())
REC_SERVER_PAYLOAD(WatchTokenList, F(tokens).req())
REC_SERVER_PAYLOAD(LeaderChanged, F(leader_id).opt_or_none(), F(leader_address).opt_or_none(), F(term).req())

}  // namespace wendro::server_message
