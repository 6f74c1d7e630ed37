#include "protocol/client_message/agents/agents.hpp"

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
// Durable agents
REC_CLIENT_PAYLOAD(CreateAgent, F(pinned_node_id).opt_or_none(), F(title).req(),
                   F(project_id).opt_or_none().omit_absent(), F(provider).req(), F(model).opt_or_none(),
                   F(permission_mode).opt_or_none(), F(effort).opt_or_none(), F(mcp_servers).opt_or_none(),
                   F(run_as_user).opt_or_none(), F(workspace_kind).req(), F(workspace_dir).opt_or_none(),
                   F(attachments).def(), F(owner).opt_or_none().omit_absent(),
                   F(factory_project_id).opt_or_none().omit_absent(),
                   F(resume_conversation).opt_or_none().omit_absent(), F(layout_slot).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(OpenAgent, F(agent_id).req(), F(since).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(PreloadAgent, F(agent_id).req(), F(since).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(CloseAgent, F(agent_id).req())
REC_CLIENT_PAYLOAD(RenameAgent, F(agent_id).req(), F(title).req())
REC_CLIENT_PAYLOAD(MarkAgentRead, F(agent_id).req(), F(read_at).req())
REC_CLIENT_PAYLOAD(SetAgentReportTags, F(agent_id).req(), F(tags).req(), F(auto_deliver).req())

}  // namespace wendro::client_message
