#include "protocol/peer_message/link.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

// The flattened metadata comes last: its keys are read among the owner's once those are in.
REC_PEER_PAYLOAD(PeerHello, F(node_id).req(), F(cluster_token_proof).opt_or_none().omit_absent(),
                 F(cluster_token_rotated_at).opt_or_none().omit_absent(), F(metadata).flatten())
REC_PEER_PAYLOAD(PeerHelloAck, F(node_id).req(), F(success).req(), F(message).opt(), F(metadata).flatten())
REC_PEER_PAYLOAD(StateSummary, F(summary).req())
REC_PEER_PAYLOAD(StateDigest, F(digest).req())
REC_PEER_PAYLOAD(StateSyncMark, F(mark).req())
REC_PEER_PAYLOAD(StateSyncAck, F(mark).req())

}  // namespace wendro::peer_message
