#include "protocol/server_message/auth.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// "or null" keys are always written; "omitted when absent" keys only when set. Every token and
// pairing secret is redacted in the debug form (the pairing link holds the code).
REC_SERVER_PAYLOAD(AuthResult, F(success).req(), F(message).opt_or_none(), F(daemon_version).opt_or_none(),
                   F(platform).opt_or_none(), F(cluster_token).opt_or_none().omit_absent().secret(),
                   F(node_name).opt_or_none().omit_absent(), F(build_date).opt_or_none().omit_absent(),
                   F(connection_id).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(IdentityProof, F(node_id).req(), F(node_proof).req(), F(cluster_proof).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(PairChallenge, F(kind).req(), F(salt).req(), F(iterations).req(), F(server_nonce).req())
REC_SERVER_PAYLOAD(PairResult, F(success).req(), F(failure).opt_or_none().omit_absent(),
                   F(server_proof).opt_or_none().omit_absent(), F(node_id).opt_or_none().omit_absent(),
                   F(token).opt_or_none().omit_absent().secret(),
                   F(cluster_token).opt_or_none().omit_absent().secret())
REC_SERVER_PAYLOAD(PairingSecretSet, F(code).opt_or_none().omit_absent().secret(),
                   F(link).opt_or_none().omit_absent().secret(), F(status).req())
REC_SERVER_PAYLOAD(Error, F(message).req())
REC_SERVER_PAYLOAD(UnsupportedRequest, F(request_type).req(), F(message).req())
REC_SERVER_PAYLOAD(ClientNotice, F(notice).req())

}  // namespace wendro::server_message
