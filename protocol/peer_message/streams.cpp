#include "protocol/peer_message/streams.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::peer_message {

// Forwarded request and reply texts can hold credentials (tokens, keys), so their debug forms,
// which reach the log, are redacted.
REC_PEER_PAYLOAD(ForwardedRequest, F(request_id).req(), F(payload).req().secret(), F(hops).def())
REC_PEER_PAYLOAD(ForwardedResponse, F(request_id).req(), F(payload).req().secret())
REC_PEER_PAYLOAD(SubscribeOutput, F(subscriber_id).req(), F(session_id).req(), F(from_seq).opt_or_none())
REC_PEER_PAYLOAD(UnsubscribeOutput, F(subscriber_id).req())
REC_PEER_PAYLOAD(SessionOutput, F(subscriber_id).req(), F(seq).def(), F(data).req())
REC_PEER_PAYLOAD(SessionResyncRequired, F(subscriber_id).req(), F(session_id).req(), F(last_seq).req())
REC_PEER_PAYLOAD(SessionNotFound, F(session_id).req())
REC_PEER_PAYLOAD(SubscribeProjectFiles, F(subscriber_id).req(), F(project_id).req())
REC_PEER_PAYLOAD(UnsubscribeProjectFiles, F(subscriber_id).req())
REC_PEER_PAYLOAD(ProjectFilesChanged, F(subscriber_id).req(), F(changes).req())
REC_PEER_PAYLOAD(PeerSendPtyInput, F(session_id).req(), F(data).req(), F(connection_id).def())
REC_PEER_PAYLOAD(PeerSessionResized, F(session_id).req(), F(cols).req(), F(rows).req())
REC_PEER_PAYLOAD(PeerSessionClaimed, F(session_id).req(), F(claimed_by).opt_or_none(),
                 F(claim_id).opt_or_none().omit_absent(), F(claim_holder).opt_or_none().omit_absent())

}  // namespace wendro::peer_message
