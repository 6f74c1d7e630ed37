#include "protocol/client_message/agents.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// The handshake: credentials, identity proof, pairing and factory shares
REC_CLIENT_PAYLOAD(Auth, F(token).req().secret(), F(client_name).opt_or_none(), F(prefer_leader).def(),
                   F(client_kind).opt_or_none())
REC_CLIENT_PAYLOAD(ProveIdentity, F(nonce).req())
REC_CLIENT_PAYLOAD(PairStart, F(client_nonce).req(), F(client_name).opt_or_none(), F(client_kind).opt_or_none())
REC_CLIENT_PAYLOAD(PairProof, F(client_proof).req().secret())
REC_CLIENT_PAYLOAD(JoinFactoryShare, F(share_id).req(), F(code).req().secret(), F(guest).req())
// Terminal sessions
REC_CLIENT_PAYLOAD(NewSession, F(working_dir).req(), F(mode).req(), F(name).opt_or_none(),
                   F(arguments).opt_or_none().alias("extra_args"), F(command).opt_or_none(),
                   F(project_id).opt_or_none(), F(run_as_user).opt_or_none(), F(node_id).opt_or_none(),
                   F(cols).opt_or_none(), F(rows).opt_or_none(), F(provider).def(), F(resume_id).opt_or_none(),
                   F(hidden).def(), F(tags).def(), F(owner).opt_or_none().omit_absent(),
                   F(layout_slot).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(Attach, F(session_id).req())
REC_CLIENT_PAYLOAD(Detach, F(session_id).req())
REC_CLIENT_PAYLOAD(OpenSession, F(session_id).req())
REC_CLIENT_PAYLOAD(CloseSession, F(session_id).req())
REC_CLIENT_PAYLOAD(SendInput, F(session_id).req(), F(input).req(), F(connection_id).opt_or_none().omit_absent())

}  // namespace wendro::client_message
