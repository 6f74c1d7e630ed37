#include "protocol/peer_message/link.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

REC_PEER_PAYLOAD(PeerHello, F(node_id).req(), F(metadata).flatten())
REC_PEER_PAYLOAD(PeerHelloAck, F(node_id).req(), F(success).req(), F(message).opt(), F(metadata).flatten())
REC_PEER_PAYLOAD(StateSummary, F(summary).req())
REC_PEER_PAYLOAD(StateDigest, F(digest).req())
REC_PEER_PAYLOAD(StateSyncMark, F(mark).req())
REC_PEER_PAYLOAD(StateSyncAck, F(mark).req())

}  // namespace wendro::peer_message
