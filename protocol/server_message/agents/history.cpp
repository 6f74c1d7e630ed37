/*
 * Gives the second part of the payloads declared in agents.hpp their keys, from workspace file
 * pieces and coordination replies to transcripts and shell runs. The four shell payloads share
 * agent_id and run_id, which tie the start, output, prompts and exit of one run together.
 */
#include "protocol/server_message/agents/agents.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::server_message {

// A receiver places each piece by offset and knows the end from size: 904 decoded bytes at offset
// 4096 complete a file of 5000.  Further down, absence is written in different ways: cached_at
// becomes null, while cursor is left out when none and reset when false.
REC_SERVER_PAYLOAD(AgentWorkspaceFileChunk, F(agent_id).req(), F(path).req(), F(offset).req(), F(size).req(),
                   F(data).req())
REC_SERVER_PAYLOAD(AssistantActionProposed, F(agent_id).req(), F(action_id).req())
REC_SERVER_PAYLOAD(AgentContextListing, F(agent_id).req(), F(entries).req())
REC_SERVER_PAYLOAD(AgentMessageDelivered, F(to_agent_id).req(), F(queued).req())
REC_SERVER_PAYLOAD(AgentIdleWatchSet, F(agent_id).req())
REC_SERVER_PAYLOAD(ReportDeliveryAccepted, F(report_id).req(), F(agent_id).req(), F(state).req())
REC_SERVER_PAYLOAD(ScheduledSends, F(target).req(), F(items).req())
REC_SERVER_PAYLOAD(AgentTail, F(agent_id).req(), F(turns).req())
REC_SERVER_PAYLOAD(AgentTeamStopped, F(lead_agent_id).req(), F(stopped).req())
REC_SERVER_PAYLOAD(AgentSubagentStopped, F(agent_id).req(), F(task_id).req())
REC_SERVER_PAYLOAD(AgentContextFile, F(agent_id).req(), F(path).req(), F(content).req(), F(stale).req(),
                   F(cached_at).opt_or_none())
REC_SERVER_PAYLOAD(McpServerList, F(servers).req())
REC_SERVER_PAYLOAD(AgentHistory, F(agent).req(), F(entries).req(), F(append).req(),
                   F(cursor).opt_or_none().omit_absent())
REC_SERVER_PAYLOAD(AgentDelta, F(agent_id).req(), F(entry_id).req(), F(recorded_at).req(), F(line).req(),
                   F(reset).def().omit_false())
REC_SERVER_PAYLOAD(AgentShellStarted, F(agent_id).req(), F(run_id).req(), F(command).req())
REC_SERVER_PAYLOAD(AgentShellOutput, F(agent_id).req(), F(run_id).req(), F(data).req())
REC_SERVER_PAYLOAD(AgentShellPrompt, F(agent_id).req(), F(run_id).req(), F(echo_off).req())
REC_SERVER_PAYLOAD(AgentShellExited, F(agent_id).req(), F(run_id).req(), F(code).opt())

}  // namespace wendro::server_message
