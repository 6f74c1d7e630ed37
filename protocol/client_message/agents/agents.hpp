/*
 * Declares one plain struct per client request, with no behaviour: a request is filled, turned
 * into a message and acted on elsewhere. The field lists that decide what is required, defaulted
 * or left out stand in .cpp files of this directory, such as agents.cpp and context.cpp, so a
 * changed member means a change there too. Most requests name their subject by agent_id,
 * session_id or a schedule target. Several form sequences in which a later request needs an id
 * that the earlier one does not carry, as with shell runs and assistant actions. A C++ initializer
 * here does not make a field optional in the message.
 */
#pragma once
// Requests of the connection handshake (credentials, identity proof, pairing, joining a factory
// share), on terminal sessions (creation, attaching, opening, closing, typed input), and on
// durable agents: their creation, history, names, read marks and report tags, workspaces,
// change history, settings, messages, permissions, turns and shells, attachments and context,
// assistant actions, messages between agents, scheduled sends and teammates.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/context.hpp"
#include "protocol/agent/transcript/history.hpp"
#include "protocol/agent/parts.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/agent/settings.hpp"
#include "protocol/agent/sync.hpp"
#include "protocol/agent/workspace.hpp"
#include "protocol/assistant/assistant_action.hpp"
#include "protocol/assistant/view_context.hpp"
#include "protocol/factory/share.hpp"
#include "protocol/node/change_history.hpp"
#include "protocol/node/client_identity.hpp"
#include "protocol/node/client_notice.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/schedule/scheduled_send.hpp"
#include "protocol/session/info.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::client_message {

// The handshake: credentials, identity proof, pairing and factory shares

struct Auth {
  // Marked secret in the field list, as are the pairing proof and the share code; keep that mark
  // when changing the declaration.
  std::string token;  // admin, cluster, session, member or share credential, judged by the handshake
  std::optional<std::string> client_name;
  bool prefer_leader = false;  // read and given no effect
  std::optional<ClientKind> client_kind;
};
REC_DECLARE(Auth)

struct ProveIdentity {
  std::string nonce;  // the client's challenge that the proof covers
};
REC_DECLARE(ProveIdentity)

struct PairStart {
  // Opens the pairing exchange; the proof follows in a message of its own, PairProof.
  std::string client_nonce;
  std::optional<std::string> client_name;
  std::optional<ClientKind> client_kind;
};
REC_DECLARE(PairStart)

struct PairProof {
  std::string client_proof;  // derived from the pairing secret
};
REC_DECLARE(PairProof)

struct JoinFactoryShare {
  Uuid share_id;
  std::string code;  // the invite's single-use code
  FactoryShareSide guest;
};
REC_DECLARE(JoinFactoryShare)

// Terminal sessions

struct NewSession {
  std::string working_dir;
  // Pty is only the starting value of the struct; the field list marks mode as required, so a
  // message has to name it.
  SessionMode mode = SessionMode::Pty;
  std::optional<std::string> name;
  // The field list also gives this the alias extra_args. None and an empty list are distinct
  // values.
  std::optional<std::vector<std::string>> arguments;
  std::optional<std::string> command;  // none: the node's default
  std::optional<Uuid> project_id;
  std::optional<std::string> run_as_user;
  std::optional<Uuid> node_id;
  std::optional<std::uint16_t> cols;  // none: 80
  std::optional<std::uint16_t> rows;  // none: 24
  // Marked def, so a message may leave it out and get Claude. CreateAgent has the same initializer
  // but requires the field.
  AgentProvider provider = AgentProvider::Claude;
  std::optional<std::string> resume_id;
  bool hidden = false;
  std::vector<std::string> tags;
  // Marked omit_absent, like layout_slot: when there is no value the field is left out altogether.
  std::optional<ClientIdentity> owner;
  std::optional<Uuid> layout_slot;
};
REC_DECLARE(NewSession)

struct Attach {
  Uuid session_id;
};
REC_DECLARE(Attach)

struct Detach {
  Uuid session_id;
};
REC_DECLARE(Detach)

struct OpenSession {
  Uuid session_id;
};
REC_DECLARE(OpenSession)

struct CloseSession {
  Uuid session_id;
};
REC_DECLARE(CloseSession)

struct SendInput {
  Uuid session_id;
  std::string input;  // passed on unchanged
  std::optional<std::string> connection_id;
};
REC_DECLARE(SendInput)

// Durable agents

struct CreateAgent {
  std::optional<Uuid> pinned_node_id;
  std::string title;
  std::optional<Uuid> project_id;
  // Required in the message, as are title and workspace_kind, in spite of the initializer.
  AgentProvider provider = AgentProvider::Claude;
  std::optional<std::string> model;
  std::optional<std::string> permission_mode;
  std::optional<std::string> effort;
  std::optional<std::vector<std::string>> mcp_servers;
  std::optional<std::string> run_as_user;
  AgentWorkspaceKind workspace_kind = AgentWorkspaceKind::Dedicated;
  std::optional<std::string> workspace_dir;
  std::vector<AgentAttachmentInput> attachments;
  std::optional<ClientIdentity> owner;
  std::optional<Uuid> factory_project_id;
  std::optional<std::string> resume_conversation;
  std::optional<Uuid> layout_slot;
};
REC_DECLARE(CreateAgent)

struct OpenAgent {
  Uuid agent_id;
  std::optional<AgentHistoryCursor> since;  // only entries after this cursor
};
REC_DECLARE(OpenAgent)

struct PreloadAgent {
  Uuid agent_id;
  // The same kind of cursor as in OpenAgent, so a preload can also ask for just the newer entries.
  std::optional<AgentHistoryCursor> since;
};
REC_DECLARE(PreloadAgent)

struct CloseAgent {
  Uuid agent_id;
};
REC_DECLARE(CloseAgent)

struct RenameAgent {
  Uuid agent_id;
  std::string title;
};
REC_DECLARE(RenameAgent)

struct MarkAgentRead {
  Uuid agent_id;
  // The sender states the time, so the mark does not depend on when the message arrives.
  Timestamp read_at;
};
REC_DECLARE(MarkAgentRead)

struct SetAgentReportTags {
  Uuid agent_id;
  std::vector<std::string> tags;  // the whole list of followed tags
  // Required along with tags, so a request that changes just one of the two still has to repeat
  // the other.
  bool auto_deliver = false;
};
REC_DECLARE(SetAgentReportTags)

// Agent workspaces, read marks and change history

struct RenameAgentWorkspace {
  // The workspace is reached through its agent here, whereas SaveAgentWorkspace and
  // DeleteAgentWorkspace use an id of the workspace itself.
  Uuid agent_id;
  std::string name;
};
REC_DECLARE(RenameAgentWorkspace)

struct RelocateAgentWorkspace {
  Uuid agent_id;
  std::string dir;
  bool copy_settings = false;
};
REC_DECLARE(RelocateAgentWorkspace)

struct MoveAgentToWorkspace {
  Uuid agent_id;
  AgentWorkspaceTarget target;
};
REC_DECLARE(MoveAgentToWorkspace)

struct CreateAgentWorkspace {
  std::string name;
  std::optional<Uuid> node_id;
  std::optional<Uuid> project_id;
};
REC_DECLARE(CreateAgentWorkspace)

struct CreateWorkspaceProject {
  // Identifies the request, since there is no project or workspace id yet to refer to.
  Uuid request_id;
  std::string name;
  std::optional<Uuid> node_id;
  std::optional<std::string> dir;  // none: the home node makes one
};
REC_DECLARE(CreateWorkspaceProject)

struct SaveAgentWorkspace {
  // May be none, for a workspace that has no id yet. The node and directory are not optional here,
  // unlike in the two requests that create one.
  std::optional<Uuid> id;
  std::string name;
  Uuid node_id;
  std::string dir;
  std::optional<Uuid> project_id;
};
REC_DECLARE(SaveAgentWorkspace)

struct SetReadMarks {
  std::vector<ReadMarkUpdate> marks;
};
REC_DECLARE(SetReadMarks)

struct ListChangeHistory {
  std::optional<std::string> node_id;  // any text
  std::optional<ChangeKind> kind;
  std::uint32_t limit = 0;
};
REC_DECLARE(ListChangeHistory)

struct GetChangeEntry {
  // Text rather than a Uuid, as in ListChangeHistory, so a value that is no UUID still fits; do
  // not assume it parses.
  std::optional<std::string> node_id;
  Uuid id;
};
REC_DECLARE(GetChangeEntry)

struct RestoreChange {
  std::optional<std::string> node_id;
  Uuid id;
};
REC_DECLARE(RestoreChange)

struct DeleteAgentWorkspace {
  Uuid id;
};
REC_DECLARE(DeleteAgentWorkspace)

// Agent settings, messages, permissions and turns

struct UpdateAgentSettings {
  Uuid agent_id;
  AgentSettings settings;
};
REC_DECLARE(UpdateAgentSettings)

struct ListMcpServers {
  // All three are optional, so a request can be made without an agent, from a node and a
  // directory.
  std::optional<Uuid> node_id;
  std::optional<Uuid> agent_id;
  std::optional<std::string> working_dir;
};
REC_DECLARE(ListMcpServers)

struct DeleteAgent {
  Uuid agent_id;
};
REC_DECLARE(DeleteAgent)

struct SendAgentMessage {
  Uuid agent_id;
  std::string text;
  std::vector<std::string> linked_notes;
  std::vector<AgentFileUpload> files;  // may be empty, not absent
  std::optional<ViewContext> view_context;
};
REC_DECLARE(SendAgentMessage)

struct ApproveAgentPermissions {
  Uuid agent_id;
  std::vector<std::string> request_ids;
  // Answering "main" to the question "Which branch?" of request r1 gives answers["r1"]["Which
  // branch?"] = "main". A map holds one value per key, so a question has a single answer text. A
  // request without questions appears in request_ids alone.
  std::map<std::string, std::map<std::string, std::string>> answers;  // request id to question to answer
  // One flag for the whole message: it covers every id in request_ids, so requests to be treated
  // differently need separate messages.
  bool remember = false;
};
REC_DECLARE(ApproveAgentPermissions)

struct StopAgent {
  Uuid agent_id;
};
REC_DECLARE(StopAgent)

struct InterruptAgent {
  Uuid agent_id;
};
REC_DECLARE(InterruptAgent)

struct StopAgentSubagent {
  Uuid agent_id;
  std::string task_id;  // free text, not a UUID
};
REC_DECLARE(StopAgentSubagent)

struct OpenAgentInTui {
  Uuid agent_id;
  // Optional here but plain numbers in RunAgentShell, where an unset size stays 0 and cannot be
  // told from a given one.
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
};
REC_DECLARE(OpenAgentInTui)

struct RetryAgentTurn {
  Uuid agent_id;
};
REC_DECLARE(RetryAgentTurn)

struct StartFreshAgent {
  Uuid agent_id;
  bool handoff = false;  // start from a hand-off of the work so far
};
REC_DECLARE(StartFreshAgent)

struct RunAgentShell {
  Uuid agent_id;
  std::string command;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
REC_DECLARE(RunAgentShell)

struct AgentShellInput {
  Uuid agent_id;
  // Singles out one shell run of the agent. RunAgentShell carries no such id, so the sender has to
  // learn it after starting the run and before sending input or cancelling.
  Uuid run_id;
  std::string data;
};
REC_DECLARE(AgentShellInput)

struct CancelAgentShell {
  Uuid agent_id;
  Uuid run_id;
};
REC_DECLARE(CancelAgentShell)

// Attachments, instructions, conversations and context

struct AddAgentAttachments {
  Uuid agent_id;
  std::vector<AgentAttachmentInput> items;
  // Applies to all items of the request, not to single ones.
  bool workspace_default = false;
};
REC_DECLARE(AddAgentAttachments)

struct RemoveAgentAttachments {
  Uuid agent_id;
  // Removal goes by id, while adding goes by AgentAttachmentInput; the two lists are not
  // interchangeable.
  std::vector<Uuid> attachment_ids;
};
REC_DECLARE(RemoveAgentAttachments)

struct GetAgentAttachmentStatuses {
  Uuid agent_id;
  bool refresh = false;
};
REC_DECLARE(GetAgentAttachmentStatuses)

struct GetAgentWorkspaceInstructions {
  Uuid agent_id;
};
REC_DECLARE(GetAgentWorkspaceInstructions)

struct SetAgentWorkspaceInstructions {
  Uuid agent_id;
  // The full text, not a change to it. Required, but an empty string is still a value.
  std::string content;
};
REC_DECLARE(SetAgentWorkspaceInstructions)

struct ListResumableConversations {
  Uuid agent_id;
};
REC_DECLARE(ListResumableConversations)

struct ListAgentStartConversations {
  // Stands in for an agent id, because this asks about conversations before an agent exists; the
  // fields below describe the agent to be started.
  Uuid request_id;
  std::optional<Uuid> node_id;
  std::optional<Uuid> project_id;
  AgentProvider provider = AgentProvider::Claude;
  AgentWorkspaceKind workspace_kind = AgentWorkspaceKind::Dedicated;
  std::optional<std::string> workspace_dir;
  std::optional<std::string> run_as_user;
};
REC_DECLARE(ListAgentStartConversations)

struct GetAgentAccount {
  Uuid agent_id;
};
REC_DECLARE(GetAgentAccount)

struct ReadAgentWorkspaceFile {
  Uuid agent_id;
  std::string path;
  // Required even for a read from the start, where it is 0. There is no length beside it, so the
  // sender cannot choose how much comes back.
  std::uint64_t offset = 0;
};
REC_DECLARE(ReadAgentWorkspaceFile)

struct ProposeAssistantAction {
  Uuid agent_id;
  AssistantAction action;
  std::string summary;
};
REC_DECLARE(ProposeAssistantAction)

struct ResolveAssistantAction {
  Uuid agent_id;
  // Picks out one proposed action. ProposeAssistantAction has no id field, so this one comes from
  // outside the proposal.
  Uuid action_id;
  AssistantActionOutcome outcome;
};
REC_DECLARE(ResolveAssistantAction)

struct ReadAgentContextFile {
  Uuid agent_id;
  std::string path;
  // Lets the file be looked up on a named node; ReadAgentWorkspaceFile has no such choice.
  std::optional<Uuid> node_id;
};
REC_DECLARE(ReadAgentContextFile)

struct ListAgentContext {
  Uuid agent_id;
};
REC_DECLARE(ListAgentContext)

struct SendAgentFromAgent {
  // Both ends are plain Uuids, so swapping them compiles without complaint; set them by name.
  Uuid from_agent_id;
  Uuid to_agent_id;
  std::string text;
};
REC_DECLARE(SendAgentFromAgent)

struct NotifyWhenAgentIdle {
  Uuid from_agent_id;
  // The agent whose idleness is awaited; from_agent_id is the one that asks.
  Uuid agent_id;
};
REC_DECLARE(NotifyWhenAgentIdle)

struct DeliverReportToAgent {
  Uuid agent_id;
  Uuid report_id;
  // Kept beside report_id because the report may belong to a node other than the agent's. The
  // title and text travel along, so the message can be read without fetching the report.
  std::optional<Uuid> report_node_id;
  std::string title;
  std::string text;
};
REC_DECLARE(DeliverReportToAgent)

struct ReadAgentTail {
  Uuid agent_id;
  std::uint32_t last_n = 0;
};
REC_DECLARE(ReadAgentTail)

// Scheduled sends and teammates

struct ScheduleSend {
  ScheduleTarget target;
  ScheduledSendDraft draft;
};
REC_DECLARE(ScheduleSend)

struct ListScheduledSends {
  ScheduleTarget target;
};
REC_DECLARE(ListScheduledSends)

struct UpdateScheduledSend {
  ScheduleTarget target;
  Uuid id;
  // A complete draft as in ScheduleSend, not a set of changes, so an edit repeats the parts that
  // stay the same.
  ScheduledSendDraft draft;
};
REC_DECLARE(UpdateScheduledSend)

struct SendScheduledNow {
  ScheduleTarget target;
  // Given together with the target, as in the update and cancel requests; a bare id is not enough
  // to fill any of them.
  Uuid id;
};
REC_DECLARE(SendScheduledNow)

struct CancelScheduledSend {
  ScheduleTarget target;
  Uuid id;
};
REC_DECLARE(CancelScheduledSend)

struct SpawnTeammateAgent {
  Uuid lead_agent_id;
  std::string name;
  std::optional<std::string> role;
  // Optional, unlike in CreateAgent, so a teammate can be requested without naming a provider or
  // model. The name and prompt have no such way out.
  std::optional<AgentProvider> provider;
  std::optional<std::string> model;
  std::string prompt;
  bool worktree = false;
};
REC_DECLARE(SpawnTeammateAgent)

struct StopAgentTeam {
  // The team has no id of its own; its lead stands for it.
  Uuid lead_agent_id;
};
REC_DECLARE(StopAgentTeam)

struct CloseTeammateAgent {
  Uuid lead_agent_id;
  // The teammate to close, named along with its lead. Both are Uuids, so mind the order when
  // filling them by position.
  Uuid agent_id;
};
REC_DECLARE(CloseTeammateAgent)

}  // namespace wendro::client_message
