#pragma once
// Payloads of the durable agent replies and events: agent lists and changes, workspaces and
// context, read marks and change history, conversations and transcripts, shell runs, and the
// coordination replies (messages, idle watches, report deliveries, scheduled sends, stops).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/context.hpp"
#include "protocol/agent/transcript/history.hpp"
#include "protocol/agent/info.hpp"
#include "protocol/agent/parts.hpp"
#include "protocol/agent/sync.hpp"
#include "protocol/agent/workspace.hpp"
#include "protocol/agent/mcp_server.hpp"
#include "protocol/node/change_history.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "protocol/report/report.hpp"
#include "protocol/schedule/scheduled_send.hpp"
#include "protocol/session/info.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct AgentList {
  std::vector<AgentInfo> agents;
};
REC_DECLARE(AgentList)

struct AgentCreated {
  AgentInfo agent;
};
REC_DECLARE(AgentCreated)

struct AgentUpdated {
  AgentInfo agent;
};
REC_DECLARE(AgentUpdated)

struct AgentDeleted {
  Uuid agent_id;
};
REC_DECLARE(AgentDeleted)

struct AgentWorkspaceSaved {
  AgentWorkspaceRecord workspace;
};
REC_DECLARE(AgentWorkspaceSaved)

// The agent's conversation opened in its coding tool's terminal interface.
struct AgentTuiOpened {
  Uuid agent_id;
  SessionInfo session;
};
REC_DECLARE(AgentTuiOpened)

struct AgentWorkspaceList {
  std::vector<AgentWorkspaceRecord> workspaces;
};
REC_DECLARE(AgentWorkspaceList)

struct ReadMarkList {
  std::vector<ReadMark> marks;
};
REC_DECLARE(ReadMarkList)

struct ChangeHistory {
  std::vector<ChangeEntry> entries;
  std::vector<Uuid> unreachable_nodes;  // whose entries are therefore missing
};
REC_DECLARE(ChangeHistory)

struct ChangeEntryDetail {
  wendro::ChangeEntryDetail detail;
};
REC_DECLARE(ChangeEntryDetail)

struct ChangeRestored {
  Uuid id;
  bool ok = false;
  std::string message;
  bool restart_required = false;
};
REC_DECLARE(ChangeRestored)

struct ReadMarksChanged {
  std::vector<ReadMark> marks;
};
REC_DECLARE(ReadMarksChanged)

struct AgentAttachmentStatuses {
  Uuid agent_id;
  std::vector<AgentAttachmentStatus> statuses;
};
REC_DECLARE(AgentAttachmentStatuses)

struct AgentWorkspaceInstructions {
  Uuid agent_id;
  std::string content;
};
REC_DECLARE(AgentWorkspaceInstructions)

struct ResumableConversations {
  Uuid agent_id;
  std::vector<ResumableConversation> conversations;
};
REC_DECLARE(ResumableConversations)

struct AgentStartConversations {
  Uuid request_id;
  std::vector<ResumableConversation> conversations;
  std::optional<std::string> error;  // why they could not be listed
};
REC_DECLARE(AgentStartConversations)

struct AgentAccount {
  Uuid agent_id;
  std::optional<wendro::AgentAccount> account;
};
REC_DECLARE(AgentAccount)

// One piece of a workspace file; `data` travels as Base64.
struct AgentWorkspaceFileChunk {
  Uuid agent_id;
  std::string path;
  std::uint64_t offset = 0;  // of the first byte of `data`
  std::uint64_t size = 0;    // of the whole file
  rec::Base64Bytes data;
};
REC_DECLARE(AgentWorkspaceFileChunk)

struct AssistantActionProposed {
  Uuid agent_id;
  Uuid action_id;
};
REC_DECLARE(AssistantActionProposed)

struct AgentContextListing {
  Uuid agent_id;
  std::vector<AgentContextEntry> entries;
};
REC_DECLARE(AgentContextListing)

struct AgentMessageDelivered {
  Uuid to_agent_id;
  bool queued = false;  // the agent was busy and takes it when its turn ends
};
REC_DECLARE(AgentMessageDelivered)

struct AgentIdleWatchSet {
  Uuid agent_id;
};
REC_DECLARE(AgentIdleWatchSet)

struct ReportDeliveryAccepted {
  Uuid report_id;
  Uuid agent_id;
  ReportDeliveryState state{};
};
REC_DECLARE(ReportDeliveryAccepted)

struct ScheduledSends {
  ScheduleTarget target;
  std::vector<ScheduledSend> items;
};
REC_DECLARE(ScheduledSends)

struct AgentTail {
  Uuid agent_id;
  std::vector<AgentTailTurn> turns;
};
REC_DECLARE(AgentTail)

struct AgentTeamStopped {
  Uuid lead_agent_id;
  std::uint32_t stopped = 0;  // how many agents of the team were stopped
};
REC_DECLARE(AgentTeamStopped)

struct AgentSubagentStopped {
  Uuid agent_id;
  std::string task_id;  // text, not a UUID
};
REC_DECLARE(AgentSubagentStopped)

struct AgentContextFile {
  Uuid agent_id;
  std::string path;
  std::string content;
  bool stale = false;  // the owner is offline and `content` is a cached copy
  std::optional<Timestamp> cached_at;
};
REC_DECLARE(AgentContextFile)

struct McpServerList {
  std::vector<McpServerInfo> servers;
};
REC_DECLARE(McpServerList)

struct AgentHistory {
  AgentInfo agent;
  std::vector<AgentTranscriptEntry> entries;
  bool append = false;
  std::optional<AgentHistoryCursor> cursor;
};
REC_DECLARE(AgentHistory)

// One transcript line of an agent.
struct AgentDelta {
  Uuid agent_id;
  Uuid entry_id;
  Timestamp recorded_at;
  std::string line;
  bool reset = false;
};
REC_DECLARE(AgentDelta)

struct AgentShellStarted {
  Uuid agent_id;
  Uuid run_id;
  std::string command;
};
REC_DECLARE(AgentShellStarted)

// Pieces of one run are told apart only by their order.
struct AgentShellOutput {
  Uuid agent_id;
  Uuid run_id;
  std::string data;
};
REC_DECLARE(AgentShellOutput)

// The run waits for input.
struct AgentShellPrompt {
  Uuid agent_id;
  Uuid run_id;
  bool echo_off = false;
};
REC_DECLARE(AgentShellPrompt)

struct AgentShellExited {
  Uuid agent_id;
  Uuid run_id;
  std::optional<std::int32_t> code;
};
REC_DECLARE(AgentShellExited)

}  // namespace wendro::server_message
