/*
 * Gives the first part of the payloads declared in agents.hpp their keys: agent lists and changes,
 * workspaces, read marks, change history and conversations. The rest of that header is bound in
 * history.cpp, so a payload added there needs its entry in one of the two.
 */
#include "protocol/server_message/agents/agents.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// Two payloads below have a value that may be absent, and they differ: AgentStartConversations
// leaves the error key out, while AgentAccount writes account as null.
REC_SERVER_PAYLOAD(AgentList, F(agents).req())
REC_SERVER_PAYLOAD(AgentCreated, F(agent).req())
REC_SERVER_PAYLOAD(AgentUpdated, F(agent).req())
REC_SERVER_PAYLOAD(AgentDeleted, F(agent_id).req())
REC_SERVER_PAYLOAD(AgentWorkspaceSaved, F(workspace).req())
REC_SERVER_PAYLOAD(AgentTuiOpened, F(agent_id).req(), F(session).req())
REC_SERVER_PAYLOAD(AgentWorkspaceList, F(workspaces).req())
REC_SERVER_PAYLOAD(ReadMarkList, F(marks).req())
REC_SERVER_PAYLOAD(ChangeHistory, F(entries).req(), F(unreachable_nodes).req())
REC_SERVER_PAYLOAD(ChangeEntryDetail, F(detail).req())
REC_SERVER_PAYLOAD(ChangeRestored, F(id).req(), F(ok).req(), F(message).req(), F(restart_required).req())
REC_SERVER_PAYLOAD(ReadMarksChanged, F(marks).req())
REC_SERVER_PAYLOAD(AgentAttachmentStatuses, F(agent_id).req(), F(statuses).req())
REC_SERVER_PAYLOAD(AgentWorkspaceInstructions, F(agent_id).req(), F(content).req())
REC_SERVER_PAYLOAD(ResumableConversations, F(agent_id).req(), F(conversations).req())
REC_SERVER_PAYLOAD(AgentStartConversations, F(request_id).req(), F(conversations).req(),
                   F(error).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(AgentAccount, F(agent_id).req(), F(account).opt_or_none())

}  // namespace wendro::server_message
