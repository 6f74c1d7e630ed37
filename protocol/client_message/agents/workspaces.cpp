#include "protocol/client_message/agents/agents.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// Agent workspaces, read marks and change history
REC_CLIENT_PAYLOAD(RenameAgentWorkspace, F(agent_id).req(), F(name).req())
REC_CLIENT_PAYLOAD(RelocateAgentWorkspace, F(agent_id).req(), F(dir).req(), F(copy_settings).def())
REC_CLIENT_PAYLOAD(MoveAgentToWorkspace, F(agent_id).req(), F(target).req())
REC_CLIENT_PAYLOAD(CreateAgentWorkspace, F(name).req(), F(node_id).opt_or_none(), F(project_id).opt_or_none())
REC_CLIENT_PAYLOAD(CreateWorkspaceProject, F(request_id).req(), F(name).req(),
                   F(node_id).opt_or_none().omit_absent(), F(dir).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(SaveAgentWorkspace, F(id).opt_or_none(), F(name).req(), F(node_id).req(), F(dir).req(),
                   F(project_id).opt_or_none())
REC_CLIENT_PAYLOAD(SetReadMarks, F(marks).req())
REC_CLIENT_PAYLOAD(ListChangeHistory, F(node_id).opt_or_none(), F(kind).opt_or_none(), F(limit).req())
REC_CLIENT_PAYLOAD(GetChangeEntry, F(node_id).opt_or_none(), F(id).req())
REC_CLIENT_PAYLOAD(RestoreChange, F(node_id).opt_or_none(), F(id).req())
REC_CLIENT_PAYLOAD(DeleteAgentWorkspace, F(id).req())

}  // namespace wendro::client_message
