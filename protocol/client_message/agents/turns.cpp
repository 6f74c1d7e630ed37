#include "protocol/client_message/agents/agents.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// Agent settings, messages, permissions and turns
REC_CLIENT_PAYLOAD(UpdateAgentSettings, F(agent_id).req(), F(settings).req())
REC_CLIENT_PAYLOAD(ListMcpServers, F(node_id).opt(), F(agent_id).opt(), F(working_dir).opt_or_none())
REC_CLIENT_PAYLOAD(DeleteAgent, F(agent_id).req())
REC_CLIENT_PAYLOAD(SendAgentMessage, F(agent_id).req(), F(text).req(), F(linked_notes).def(), F(files).req(),
                   F(view_context).opt_or_none())
REC_CLIENT_PAYLOAD(ApproveAgentPermissions, F(agent_id).req(), F(request_ids).req(), F(answers).def(),
                   F(remember).req())
REC_CLIENT_PAYLOAD(StopAgent, F(agent_id).req())
REC_CLIENT_PAYLOAD(InterruptAgent, F(agent_id).req())
REC_CLIENT_PAYLOAD(StopAgentSubagent, F(agent_id).req(), F(task_id).req())
REC_CLIENT_PAYLOAD(OpenAgentInTui, F(agent_id).req(), F(cols).opt_or_none(), F(rows).opt_or_none())
REC_CLIENT_PAYLOAD(RetryAgentTurn, F(agent_id).req())
REC_CLIENT_PAYLOAD(StartFreshAgent, F(agent_id).req(), F(handoff).req())
REC_CLIENT_PAYLOAD(RunAgentShell, F(agent_id).req(), F(command).req(), F(cols).req(), F(rows).req())
REC_CLIENT_PAYLOAD(AgentShellInput, F(agent_id).req(), F(run_id).req(), F(data).req())
REC_CLIENT_PAYLOAD(CancelAgentShell, F(agent_id).req(), F(run_id).req())
// Scheduled sends and teammates
REC_CLIENT_PAYLOAD(ScheduleSend, F(target).req(), F(draft).req())
REC_CLIENT_PAYLOAD(ListScheduledSends, F(target).req())
REC_CLIENT_PAYLOAD(UpdateScheduledSend, F(target).req(), F(id).req(), F(draft).req())
REC_CLIENT_PAYLOAD(SendScheduledNow, F(target).req(), F(id).req())
REC_CLIENT_PAYLOAD(CancelScheduledSend, F(target).req(), F(id).req())
REC_CLIENT_PAYLOAD(SpawnTeammateAgent, F(lead_agent_id).req(), F(name).req(), F(role).opt_or_none().omit_absent(),
                   F(provider).opt_or_none().omit_absent(), F(model).opt_or_none().omit_absent(), F(prompt).req(),
                   F(worktree).def())
REC_CLIENT_PAYLOAD(StopAgentTeam, F(lead_agent_id).req())
REC_CLIENT_PAYLOAD(CloseTeammateAgent, F(lead_agent_id).req(), F(agent_id).req())

}  // namespace wendro::client_message
