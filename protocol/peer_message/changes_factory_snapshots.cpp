/*
 * Attaches the two factory snapshot payloads declared in changes.hpp; an empty snapshots list must
 * still be sent, since the key is required.
 */
#include "protocol/peer_message/changes.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

REC_PEER_PAYLOAD(PeerFactorySnapshot, F(snapshot).req())
REC_PEER_PAYLOAD(PeerFactorySharedSnapshots, F(share_id).req(), F(snapshots).req())

}  // namespace wendro::peer_message
