#include "protocol/client_message/agents/agents.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// Attachments, instructions, conversations and context
REC_CLIENT_PAYLOAD(AddAgentAttachments, F(agent_id).req(), F(items).req(), F(workspace_default).def())
REC_CLIENT_PAYLOAD(RemoveAgentAttachments, F(agent_id).req(), F(attachment_ids).req())
REC_CLIENT_PAYLOAD(GetAgentAttachmentStatuses, F(agent_id).req(), F(refresh).def())
REC_CLIENT_PAYLOAD(GetAgentWorkspaceInstructions, F(agent_id).req())
REC_CLIENT_PAYLOAD(SetAgentWorkspaceInstructions, F(agent_id).req(), F(content).req())
REC_CLIENT_PAYLOAD(ListResumableConversations, F(agent_id).req())
REC_CLIENT_PAYLOAD(ListAgentStartConversations, F(request_id).req(), F(node_id).opt(), F(project_id).opt(),
                   F(provider).req(), F(workspace_kind).req(), F(workspace_dir).opt_or_none().omit_absent(),
                   F(run_as_user).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(GetAgentAccount, F(agent_id).req())
REC_CLIENT_PAYLOAD(ReadAgentWorkspaceFile, F(agent_id).req(), F(path).req(), F(offset).req())
REC_CLIENT_PAYLOAD(ProposeAssistantAction, F(agent_id).req(), F(action).req(), F(summary).req())
REC_CLIENT_PAYLOAD(ResolveAssistantAction, F(agent_id).req(), F(action_id).req(), F(outcome).req())
REC_CLIENT_PAYLOAD(ReadAgentContextFile, F(agent_id).req(), F(path).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(ListAgentContext, F(agent_id).req())
REC_CLIENT_PAYLOAD(SendAgentFromAgent, F(from_agent_id).req(), F(to_agent_id).req(), F(text).req())
REC_CLIENT_PAYLOAD(NotifyWhenAgentIdle, F(from_agent_id).req(), F(agent_id).req())
REC_CLIENT_PAYLOAD(DeliverReportToAgent, F(agent_id).req(), F(report_id).req(), F(report_node_id).opt(),
                   F(title).req(), F(text).req())
REC_CLIENT_PAYLOAD(ReadAgentTail, F(agent_id).req(), F(last_n).req())

}  // namespace wendro::client_message
