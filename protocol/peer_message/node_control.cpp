/*
 * Gives the node-control requests and their acknowledgements their field rules for the wire: which
 * keys a payload must have and which values stay out of the debug form.
 */
#include "protocol/peer_message/node_control.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

// An update request needs only manifest_url: without the two flags it reads as refresh_artifacts
// false and defer_restart false.
REC_PEER_PAYLOAD(SelfUpdateFromUrl, F(manifest_url).req(), F(token).opt_or_none().secret(),
                 F(refresh_artifacts).def(), F(defer_restart).def())
REC_PEER_PAYLOAD(SelfUpdateFromUrlAck, F(ok).req(), F(message).req())
REC_PEER_PAYLOAD(RestartNodeAck, F(ok).req(), F(message).req())
REC_PEER_PAYLOAD(EnableTls, F(tailscale_name).opt_or_none())
REC_PEER_PAYLOAD(EnableTlsAck, F(ok).req(), F(message).req())
REC_PEER_PAYLOAD(SetTunnelEnabled, F(enabled).req(), F(updated_at).req())
REC_PEER_PAYLOAD(SetTunnelEnabledAck, F(ok).req(), F(message).req())
REC_PEER_PAYLOAD(RotateClusterToken, F(token).req().secret(), F(rotated_at).req())
REC_PEER_PAYLOAD(RotateClusterTokenAck, F(rotated_at).req(), F(ok).req(), F(message).req())

}  // namespace wendro::peer_message
