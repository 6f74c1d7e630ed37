#include "protocol/client_message/sessions.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// Live sessions and their terminals
REC_CLIENT_PAYLOAD(KillSession, F(session_id).req())
REC_CLIENT_PAYLOAD(RestartPtyProcess, F(session_id).req())
REC_CLIENT_PAYLOAD(AdoptSession, F(pid).req(), F(name).opt_or_none(), F(working_dir).opt_or_none(),
                   F(run_as_user).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(ListDirectory, F(path).req())
REC_CLIENT_PAYLOAD(CreateDirectory, F(path).req())
REC_CLIENT_PAYLOAD(RenameSession, F(session_id).req(), F(name).req())
REC_CLIENT_PAYLOAD(SetLayoutSlot, F(request_id).req(), F(target).req(), F(slot).opt_or_none())
REC_CLIENT_PAYLOAD(TagSession, F(session_id).req(), F(tags).req())
REC_CLIENT_PAYLOAD(SetSessionAttention, F(session_id).req(), F(waiting).req(), F(reason).opt(), F(prompt).opt(),
                   F(conversation_id).opt())
REC_CLIENT_PAYLOAD(AgentTurnFailed, F(session_id).req(), F(error).req(), F(message).opt())
REC_CLIENT_PAYLOAD(ReportSessionSubagent, F(session_id).req(), F(event).req())
REC_CLIENT_PAYLOAD(ClaimSession, F(session_id).req(), F(client_name).opt_or_none(),
                   F(connection_id).opt_or_none().omit_absent(), F(reclaim_connection_ids).req(), F(force).def(),
                   F(holder).opt_or_none().omit_absent())
// Cluster configuration and the pairing secret
REC_CLIENT_PAYLOAD(RenameNode, F(node_id).req(), F(name).req())
REC_CLIENT_PAYLOAD(UpdateClusterConfig, F(peers).opt_or_none(), F(advertise_addresses).opt_or_none(),
                   F(default_pty_shell).opt_or_none(), F(default_session_user).opt_or_none(),
                   F(keyboard_shortcuts).opt_or_none(), F(tunnel_enabled).opt_or_none())
REC_CLIENT_PAYLOAD(SetPairingSecret, F(request).req())
// Terminal input and size
REC_CLIENT_PAYLOAD(SendPtyInput, F(session_id).req(), F(data).req(), F(connection_id).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(ResizePty, F(session_id).req(), F(request_id).req(), F(rows).req(), F(cols).req(),
                   F(connection_id).opt_or_none().omit_absent())

}  // namespace wendro::client_message
