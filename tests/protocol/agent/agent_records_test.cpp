// The agent records around `AgentRecord` and `AgentInfo`: settings, attachments and their
// status, history and tail, workspaces and their targets, accounts, agent events and the model
// catalogue. Required keys in declaration order, defaults also in the array form, second keys,
// what the writer leaves out or writes as null, and every record written back unchanged.

#include "protocol/agent/context.hpp"
#include "protocol/agent/transcript/event.hpp"
#include "protocol/agent/transcript/history.hpp"
#include "protocol/agent/info.hpp"
#include "protocol/agent/record.hpp"
#include "protocol/agent/settings.hpp"
#include "protocol/agent/sync.hpp"
#include "protocol/agent/transcript/turns.hpp"
#include "protocol/agent/workspace.hpp"
#include "protocol/agent/providers/coding_agent_lines.hpp"
#include "protocol/agent/mcp_server.hpp"
#include "protocol/agent/providers/model_catalogue.hpp"
#include "protocol/agent/providers/permission_flags.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

TEST(AgentRecords, EveryRecordWritesBackWhatItRead) {
  expect_round_trips(
      {
          {"AgentAttachment", rewrite<AgentAttachment>},
          {"AgentFactoryLink", rewrite<AgentFactoryLink>},
          {"AgentTeamLink", rewrite<AgentTeamLink>},
          {"AgentContentDigest", rewrite<AgentContentDigest>},
          {"AgentTranscriptEntry", rewrite<AgentTranscriptEntry>},
          {"AgentWorkspaceEntry", rewrite<AgentWorkspaceEntry>},
          {"AgentBackgroundTask", rewrite<AgentBackgroundTask>},
          {"AgentSubagent", rewrite<AgentSubagent>},
          {"AgentWorkspaceChange", rewrite<AgentWorkspaceChange>},
          {"AgentContentWant", rewrite<AgentContentWant>},
          {"ReadMark", rewrite<ReadMark>},
          {"AgentRecord", rewrite<AgentRecord>},
          {"AgentInfo", rewrite<AgentInfo>},
          {"AgentSettings", rewrite<AgentSettings>},
          {"AgentAttachmentInput", rewrite<AgentAttachmentInput>},
          {"AgentFileUpload", rewrite<AgentFileUpload>},
          {"AgentAttachmentStatus", rewrite<AgentAttachmentStatus>},
          {"AgentContextFileEntry", rewrite<AgentContextFileEntry>},
          {"AgentContextEntry", rewrite<AgentContextEntry>},
          {"AgentHistoryCursor", rewrite<AgentHistoryCursor>},
          {"AgentTailTurn", rewrite<AgentTailTurn>},
          {"ResumableConversation", rewrite<ResumableConversation>},
          {"AgentWorkspaceRecord", rewrite<AgentWorkspaceRecord>},
          {"AgentWorkspaceTarget", rewrite<AgentWorkspaceTarget>},
          {"AgentAccount", rewrite<AgentAccount>},
          {"AgentEvent", rewrite<AgentEvent>},
          {"ModelInfo", rewrite<ModelInfo>},
          {"ProviderDefault", rewrite<ProviderDefault>},
          {"AgentFailure", rewrite<AgentFailure>},
          {"AgentFromAgent", rewrite<AgentFromAgent>},
          {"AgentFromReport", rewrite<AgentFromReport>},
          {"AgentUserFile", rewrite<AgentUserFile>},
          {"AgentWorkspaceContext", rewrite<AgentWorkspaceContext>},
          {"McpServerInfo", rewrite<McpServerInfo>},
          {"ReadMarkUpdate", rewrite<ReadMarkUpdate>},
          {"ClaudeLine", rewrite<ClaudeLine>},
          {"CodexLine", rewrite<CodexLine>},
          {"CodexContext", rewrite<CodexContext>},
      },
      "protocol/agent/round_trip.txt");
}

TEST(AgentSettings, EveryKeyMayBeLeftOutAndIsWrittenBack) {
  expect_writes<AgentSettings>({
      {R"({})", R"({"pinned_node_id":null,"model":null,"permission_mode":null,"effort":null,"mcp_servers":null,)"
                R"("run_as_user":null,"accept_agent_messages":true})"},
      {R"([])", R"({"pinned_node_id":null,"model":null,"permission_mode":null,"effort":null,"mcp_servers":null,)"
                R"("run_as_user":null,"accept_agent_messages":true})"},
      {R"({"accept_chat_messages":false,"mcp_servers":[]})",
       R"({"pinned_node_id":null,"model":null,"permission_mode":null,"effort":null,"mcp_servers":[],)"
       R"("run_as_user":null,"accept_agent_messages":false})"},
  });
  expect_reads<AgentSettings>({
      {R"({"accept_agent_messages":null})", "invalid type: null, expected a boolean"},
      {R"({"accept_chat_messages":true,"accept_agent_messages":true})", "duplicate field `accept_agent_messages`"},
      {R"({"mcp_servers":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"([null,null,null,null,null,null,true,1])", "invalid length 8, expected 7 elements in sequence"},
  });
}

TEST(AgentAttachments, InputsStatusesAndContextListings) {
  expect_writes<AgentAttachmentInput>({
      {R"({"path":"/p","kind":"file"})", R"({"node_id":null,"node_label":null,"path":"/p","kind":"file"})"},
      {R"({"path":"/p","kind":{"dir":null}})", R"({"node_id":null,"node_label":null,"path":"/p","kind":"dir"})"},
      {R"({"path":"/p","kind":{"dir":{}}})", R"({"node_id":null,"node_label":null,"path":"/p","kind":"dir"})"},
  });
  expect_reads<AgentAttachmentInput>({
      {R"({"kind":"file"})", "missing field `path`"},
      {R"({"path":"/p","kind":"folder"})", "unknown variant `folder`, expected `file` or `dir`"},
      {R"({"path":"/p","kind":{"dir":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"path":"/p","kind":{"file":null,"dir":null}})", "invalid value: map, expected map with a single key"},
      {R"([])", "invalid length 2, expected struct AgentAttachmentInput with 4 elements"},
      {R"([null,"l","/p"])", "invalid length 3, expected struct AgentAttachmentInput with 4 elements"},
  });
  EXPECT_EQ(refusal<AgentAttachmentInput>(R"(["abc","l","/p","file"])").substr(0, 20), "UUID parsing failed:");
  EXPECT_EQ(refusal<AgentFileUpload>(R"({"name":"f","upload_id":"x"})").substr(0, 20), "UUID parsing failed:");

  const std::string attachment =
      R"({"id":"$1","node_id":null,"node_label":"n","path":"/p","kind":"file","added_at":"2024-01-02T03:04:05Z"})";
  expect_writes<AgentAttachmentStatus>({
      {R"({"attachment":)" + attachment + R"(,"availability":"local"})",
       R"({"attachment":)" + attachment +
           R"(,"availability":"local","cached_at":null,"file_count":0,"message":null,"workspace_default":false})"},
  });
  expect_reads<AgentAttachmentStatus>({
      {R"({"attachment":)" + attachment + "}", "missing field `availability`"},
      {R"({"attachment":)" + attachment + R"(,"availability":"remote"})",
       "unknown variant `remote`, expected one of `local`, `fresh`, `cached`, `unavailable`"},
      {R"({"attachment":)" + attachment + R"(,"availability":"fresh","file_count":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"attachment":)" + attachment + R"(,"availability":"fresh","file_count":null})",
       "invalid type: null, expected u32"},
  });
  expect_writes<AgentContextFileEntry>({{R"(["p",7])", R"({"path":"p","size":7,"cached":false})"}});
  expect_reads<AgentContextEntry>({
      {R"({"files":[]})", "missing field `status`"},
      {R"([])", "invalid length 0, expected struct AgentContextEntry with 3 elements"},
  });
}

TEST(AgentAttachments, RepeatsAreTheSameNodeAndTheSamePathBytes) {
  const Uuid node = *Uuid::parse(kId);
  AgentAttachment held;
  held.node_id = node;
  held.path = "/a/B";
  AgentAttachmentInput on_no_node{std::nullopt, std::nullopt, "/a/B", AgentAttachmentKind::File};
  AgentAttachmentInput other_case{node, std::nullopt, "/a/b", AgentAttachmentKind::File};
  AgentAttachmentInput same{node, "label", "/a/B", AgentAttachmentKind::Dir};
  const std::vector<AgentAttachment> holds{held};
  EXPECT_FALSE(is_repeat_attachment(on_no_node, holds, {}));
  EXPECT_FALSE(is_repeat_attachment(other_case, holds, {}));
  EXPECT_TRUE(is_repeat_attachment(same, holds, {}));
  const std::vector<AgentAttachmentInput> accepted{on_no_node};
  EXPECT_TRUE(is_repeat_attachment(on_no_node, {}, accepted));
}

TEST(AgentHistory, CursorsTailTurnsAndConversations) {
  expect_reads<AgentHistoryCursor>({
      {R"({"seq":-1,"entry_id":"$1"})", ""},
      {R"({"seq":1.0,"entry_id":"$1"})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"seq":9223372036854775808,"entry_id":"$1"})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"entry_id":"$1"})", "missing field `seq`"},
      {R"([1])", "invalid length 1, expected struct AgentHistoryCursor with 2 elements"},
  });
  expect_writes<AgentTailTurn>({
      {R"({"role":"user","text":"hello"})", R"({"role":"user","text":"hello"})"},
      {R"(["user","hello"])", R"({"role":"user","text":"hello"})"},
      {R"({"role":"user","text":"t","at":null,"from_chat_title":"a"})",
       R"({"role":"user","text":"t","from_agent_title":"a"})"},
  });
  expect_reads<AgentTailTurn>({
      {R"({"role":"u","text":"t","from_chat_title":"a","from_agent_title":"b"})",
       "duplicate field `from_agent_title`"},
      {R"({"role":"u","text":"t","at":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"(["user"])", "invalid length 1, expected struct AgentTailTurn with 4 elements"},
  });
  expect_writes<ResumableConversation>({
      {R"(["$1","t","2024-05-01T10:00:00+02:00"])",
       R"({"id":"$1","title":"t","updated_at":"2024-05-01T08:00:00Z"})"},
  });
  expect_reads<ResumableConversation>({
      {R"({"id":7,"title":"t","updated_at":"2024-01-02T03:04:05Z"})", "invalid type: integer `7`, expected a string"},
      {R"(["a","t","2024-01-02T03:04:05Z",null,null,1])", "invalid length 6, expected 5 elements in sequence"},
      {R"(["a","t"])", "invalid length 2, expected struct ResumableConversation with 5 elements"},
  });
  expect_reads<AgentWorkspaceChange>({
      {R"([null,[],[]])", ""},
      {R"([[],[]])", "invalid type: sequence, expected an RFC 3339 formatted date and time string"},
      {R"({"entries":[],"removed":null})", "invalid type: null, expected a sequence"},
      {R"({"entries":[{"path":"p","is_dir":"true","size":1,"hash":"h","executable":false}],"removed":[]})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"entries":[{"path":"p","is_dir":true,"size":-1,"hash":"h","executable":false}],"removed":[]})",
       "invalid value: integer `-1`, expected u64"},
  });
}

TEST(AgentWorkspaces, RecordsTargetsAndAccounts) {
  expect_writes<AgentWorkspaceRecord>({
      {R"({"id":"$1","name":"n","node_id":"$2","dir":"/w","project_id":null,"created_at":"2024-01-02T03:04:05Z",)"
       R"("updated_at":"2024-01-02T03:04:05Z"})",
       R"({"id":"$1","name":"n","node_id":"$2","dir":"/w","created_at":"2024-01-02T03:04:05Z",)"
       R"("updated_at":"2024-01-02T03:04:05Z","removed":false})"},
      {R"(["$1","n","$2","/w",null,"2024-01-02T03:04:05Z","2024-01-02T03:04:05Z"])",
       R"({"id":"$1","name":"n","node_id":"$2","dir":"/w","created_at":"2024-01-02T03:04:05Z",)"
       R"("updated_at":"2024-01-02T03:04:05Z","removed":false})"},
  });
  expect_reads<AgentWorkspaceRecord>({
      {R"(["$1","n","$2","/w"])", "invalid length 5, expected struct AgentWorkspaceRecord with 8 elements"},
      {R"({"id":"$1","name":"n","node_id":"$2","dir":"/w","created_at":"2024-01-02T03:04:05Z",)"
       R"("updated_at":"2024-01-02T03:04:05Z","removed":null})",
       "invalid type: null, expected a boolean"},
  });
  expect_writes<AgentWorkspaceTarget>({
      {R"({"kind":"with_chat","agent_id":"$1"})", R"({"kind":"with_agent","agent_id":"$1"})"},
      {R"({"name":"","kind":"named"})", R"({"kind":"named","name":""})"},
      {R"({"kind":"common","name":"x"})", R"({"kind":"common"})"},
      {R"([2])", R"({"kind":"common"})"},
  });
  expect_reads<AgentWorkspaceTarget>({
      {R"({"kind":"with_agent","chat_id":"$1"})", "missing field `agent_id`"},
      {R"({"kind":"mine"})", "unknown variant `mine`, expected one of `with_agent`, `with_chat`, `named`, `common`"},
      {R"({"kind":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"(["with_agent"])", "invalid length 0, expected struct variant AgentWorkspaceTarget::WithAgent with 1 element"},
      {R"(["named"])", "invalid length 0, expected struct variant AgentWorkspaceTarget::Named with 1 element"},
      {R"("common")", "invalid type: string \"common\", expected internally tagged enum AgentWorkspaceTarget"},
  });
  expect_writes<AgentAccount>({{R"(["me",null])", R"({"label":"me"})"}});
  expect_reads<AgentAccount>({{R"([])", "invalid length 0, expected struct AgentAccount with 2 elements"}});
}

TEST(AgentEvent, EveryKeyIsWrittenAndShortFormsRead) {
  expect_writes<AgentEvent>({
      {R"({"type":"init"})", R"({"type":"init","session_id":null,"model":null})"},
      {R"(["init"])", R"({"type":"init","session_id":null,"model":null})"},
      {R"({"type":"init","session_id":null,"model":"m1"})", R"({"type":"init","session_id":null,"model":"m1"})"},
      {R"({"type":"result","success":false})", R"({"type":"result","success":false,"summary":"","raw":null})"},
      {R"({"type":"result","success":true,"raw":null})", R"({"type":"result","success":true,"summary":"","raw":null})"},
      {R"({"type":"result","success":true,"raw":{"b":1,"a":2,"a":3}})",
       R"({"type":"result","success":true,"summary":"","raw":{"a":3,"b":1}})"},
      {R"({"text":"x","type":"reasoning"})", R"({"type":"reasoning","text":"x"})"},
      {R"({"type":"tool_call_started","id":"t","name":"n","extra":1})",
       R"({"type":"tool_call_started","id":"t","name":"n","input_summary":""})"},
      {R"(["tool_call_started","t","n"])", R"({"type":"tool_call_started","id":"t","name":"n","input_summary":""})"},
      {R"({"type":3,"text":""})", R"({"type":"text_delta","text":""})"},
  });
  expect_reads<AgentEvent>({
      {R"({"type":"TextDelta","text":"x"})",
       "unknown variant `TextDelta`, expected one of `init`, `tool_call_started`, `tool_call_finished`, "
       "`text_delta`, `reasoning`, `stderr`, `result`, `error`"},
      {R"({"type":8})", "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {R"({"text":"x"})", "missing field `type`"},
      {R"({"type":"tool_call_finished","id":"t","ok":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"result"})", "missing field `success`"},
      {R"(["tool_call_started","t"])",
       "invalid length 1, expected struct variant AgentEvent::ToolCallStarted with 3 elements"},
      {R"(["stderr"])", "invalid length 0, expected struct variant AgentEvent::Stderr with 1 element"},
      {R"(["result"])", "invalid length 0, expected struct variant AgentEvent::Result with 3 elements"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum AgentEvent"},
  });
}

TEST(ModelCatalogue, AbsentNumbersAreNullAndAbsentDefaultsAreLeftOut) {
  expect_writes<ModelInfo>({
      {R"({"provider":"p","id":"i","label":"l","tier":"fast","source":"curated"})",
       R"({"provider":"p","id":"i","label":"l","tier":"fast","context_window":null,"price_tier_tokens":null,)"
       R"("context_budget_pct":null,"source":"curated","recommended":false})"},
      {R"(["p","i","l","balanced",null,null,null,"provider"])",
       R"({"provider":"p","id":"i","label":"l","tier":"balanced","context_window":null,"price_tier_tokens":null,)"
       R"("context_budget_pct":null,"source":"provider","recommended":false})"},
  });
  expect_reads<ModelInfo>({
      {R"({"provider":"p","id":"i","label":"l","tier":"fast"})", "missing field `source`"},
      {R"({"id":"i"})", "missing field `provider`"},
      {R"(["p","i","l","deep",1])", "invalid length 7, expected struct ModelInfo with 9 elements"},
      {R"(["p","i"])", "invalid length 2, expected struct ModelInfo with 9 elements"},
      {R"({"provider":"p","id":"i","label":"l","tier":"huge","source":"config"})",
       "unknown variant `huge`, expected one of `fast`, `balanced`, `deep`"},
      {R"({"provider":"p","id":"i","label":"l","tier":"fast","source":"open_router"})",
       "unknown variant `open_router`, expected one of `provider`, `openrouter`, `config`, `curated`"},
      {R"({"provider":"p","id":"i","label":"l","tier":"fast","source":"config","context_window":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"provider":"p","id":"i","label":"l","tier":"fast","source":"config","context_budget_pct":300})",
       "invalid value: integer `300`, expected u8"},
      {R"({"provider":"p","id":"i","label":"l","tier":"fast","source":"config","recommended":null})",
       "invalid type: null, expected a boolean"},
  });
  expect_writes<ProviderDefault>({
      {R"({"provider":"claude","model":null})", R"({"provider":"claude"})"},
      {R"(["codex",null,"high"])", R"({"provider":"codex","effort":"high"})"},
  });
  expect_reads<ProviderDefault>({
      {R"({})", "missing field `provider`"},
      {R"([])", "invalid length 0, expected struct ProviderDefault with 3 elements"},
  });
  EXPECT_EQ(rec::debug(read_ok<ModelInfo>(
                R"({"provider":"p","id":"i","label":"l","tier":"deep","source":"openrouter","context_window":5})")),
            R"(ModelInfo { provider: "p", id: "i", label: "l", tier: Deep, context_window: Some(5), )"
            R"(price_tier_tokens: None, context_budget_pct: None, source: OpenRouter, recommended: false })");
}

TEST(ModelCatalogue, TierLabels) {
  const std::pair<const char*, std::optional<ModelTier>> cases[] = {
      {" Deep ", ModelTier::Deep},   {"MEDIUM", ModelTier::Balanced}, {"cheap", ModelTier::Fast},
      {"smart", ModelTier::Deep},    {"default", ModelTier::Balanced}, {"", std::nullopt},
      {"   ", std::nullopt},         {"fastest", std::nullopt},         {"fa st", std::nullopt},
  };
  for (auto [label, tier] : cases) EXPECT_EQ(parse_model_tier(label), tier) << label;
}

TEST(PermissionFlags, EachProgramGetsTheSameMeaning) {
  using M = TeamPermissionMode;
  using Args = std::vector<std::string_view>;
  const std::tuple<const char*, M, Args> cases[] = {
      {"claude", M::Bypass, {"--dangerously-skip-permissions"}},
      {"claude", M::AcceptEdits, {"--permission-mode", "acceptEdits"}},
      {"claude", M::Plan, {"--permission-mode", "plan"}},
      {"codex", M::Bypass, {"--dangerously-bypass-approvals-and-sandbox"}},
      {"codex", M::AcceptEdits, {"--sandbox", "workspace-write"}},
      {"codex", M::Plan, {"--sandbox", "read-only"}},
      {"opencode", M::Bypass, {"--auto"}},
      {"opencode", M::AcceptEdits, {"--auto"}},
      {"opencode", M::Plan, {"--agent", "plan", "--auto"}},
      {"openrouter", M::Bypass, {"--wendro-permission", "auto"}},
      {"openrouter", M::AcceptEdits, {"--wendro-permission", "accept_edits"}},
      {"openrouter", M::Plan, {"--wendro-permission", "plan"}},
      {"Claude", M::Plan, {}},
      {"llama", M::Bypass, {}},
  };
  for (const auto& [provider, mode, args] : cases) EXPECT_EQ(permission_mode_args(provider, mode), args) << provider;
}

TEST(AgentTurns, FailuresSendersFilesAndTheWorkspaceContext) {
  expect_writes<AgentFailure>({
      {R"({"kind":"crashed","detail":"d","recovery":null,"echo":false})", R"({"kind":"crashed","detail":"d"})"},
      {R"(["network","d",null,5])", R"({"kind":"network","detail":"d","retry_in_ms":5})"},
      {R"({"kind":"crashed","detail":"d","echo":true})", R"({"kind":"crashed","detail":"d","echo":true})"},
  });
  expect_reads<AgentFailure>({
      {R"({"kind":null,"detail":"d"})", "invalid type: null, expected string or map"},
      {R"({"kind":{"crashed":null},"detail":"d"})", ""},
      {R"({"kind":"crash","detail":"d"})",
       "unknown variant `crash`, expected one of `cli_missing`, `cli_outdated`, `auth_required`, `model_unavailable`, "
       "`usage_limit`, `overloaded`, `network`, `context_too_long`, `crashed`, `unknown`"},
      {R"({"kind":"crashed","detail":"d","echo":null})", "invalid type: null, expected a boolean"},
      {R"(["crashed"])", "invalid length 1, expected struct AgentFailure with 5 elements"},
  });
  expect_reads<AgentFromAgent>({
      {R"({"id":"$1","title":"t","hops":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"$1","title":"t","hops":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"(["$1","t"])", "invalid length 2, expected struct AgentFromAgent with 3 elements"},
  });
  expect_writes<AgentFromReport>({
      {R"({"report_id":"$1","title":"t","more":0})", R"({"report_id":"$1","node_id":null,"title":"t","more":0})"},
  });
  expect_writes<AgentUserFile>({
      {R"({"name":"n","path":"p","size":1,"node_id":null})", R"({"name":"n","path":"p","size":1})"},
      {R"(["n","p",1])", R"({"name":"n","path":"p","size":1})"},
  });
  expect_reads<AgentUserFile>({{R"(null)", "invalid type: null, expected struct AgentUserFile"}});
  EXPECT_EQ(rec::to_canonical(read_ok<AgentUserFile>(
                ids(R"({"name":"n","path":"p","size":1,"node_id":"$1","absolute_path":"/a","folder_files":2})"))),
            ids(R"({"absolute_path":"/a","folder_files":2,"name":"n","node_id":"$1","path":"p","size":1})"));

  expect_writes<AgentWorkspaceContext>({
      {R"({})", R"({"attachments":[]})"},
      {R"([])", R"({"attachments":[]})"},
      {R"({"attachments":[],"other":1})", R"({"attachments":[]})"},
  });
  expect_reads<AgentWorkspaceContext>({
      {R"({"attachments":null})", "invalid type: null, expected a sequence"},
      {R"({"attachments":[],"attachments":[]})", "duplicate field `attachments`"},
      {R"([[],1])", "invalid length 2, expected 1 element in sequence"},
  });
  EXPECT_EQ(rec::to_pretty(AgentWorkspaceContext{}), "{\n  \"attachments\": []\n}");

  expect_reads<McpServerInfo>({
      {R"({"name":"n","scope":{"workspace":null},"transport":"any","detail":"d","x":1})", ""},
      {R"({"name":"n","scope":"global","transport":"t","detail":"d"})",
       "unknown variant `global`, expected one of `user`, `project`, `workspace`"},
      {R"({"name":"n","scope":"user","transport":"t","detail":null})", "invalid type: null, expected a string"},
      {R"(["n","user","t"])", "invalid length 3, expected struct McpServerInfo with 4 elements"},
  });
  expect_writes<ReadMarkUpdate>({
      {R"(["k"])", R"({"key":"k","fingerprint":null})"},
      {R"({"key":"k","fingerprint":null,"x":1})", R"({"key":"k","fingerprint":null})"},
  });
  expect_writes<ReadMark>({
      {R"({"key":"k","updated_at":"2024-01-02T11:30:00+02:00"})",
       R"({"key":"k","fingerprint":null,"updated_at":"2024-01-02T09:30:00Z"})"},
  });
  expect_reads<ReadMark>({
      {R"({"key":"k","updated_at":1704189600})",
       "invalid type: integer `1704189600`, expected an RFC 3339 formatted date and time string"},
  });
}

TEST(CodingAgentLines, WhatTheUsageScanReads) {
  expect_reads<ClaudeLine>({
      {R"({"type":"assistant","message":{"usage":{"input_tokens":1}}})", ""},
      {R"({"type":"assistant","message":{"usage":{"output_tokens":null}}})", "invalid type: null, expected u64"},
      {R"({"message":{}})", "missing field `type`"},
      {R"({"type":"a","message":{"usage":{"cache_creation":null}}})", ""},
      {R"({"type":"a","message":5})", "invalid type: integer `5`, expected struct ClaudeMessage"},
      {R"([])", "invalid length 0, expected struct ClaudeLine with 5 elements"},
  });
  const auto line = read_ok<ClaudeLine>(R"({"type":"a","session_id":"x","message":{"usage":{"cache_creation":{}}}})");
  EXPECT_FALSE(line.session_id);
  EXPECT_EQ(line.message->usage->cache_creation->ephemeral_1h_input_tokens, 0u);
  expect_writes<CodexLine>({
      {R"({"type":"t","payload":null})", R"({"timestamp":null,"type":"t","payload":null})"},
      {R"({"type":"t","payload":"s"})", R"({"timestamp":null,"type":"t","payload":"s"})"},
      {R"([null,"t"])", R"({"timestamp":null,"type":"t","payload":null})"},
  });
  expect_reads<CodexLine>({{R"([null])", "invalid length 1, expected struct CodexLine with 3 elements"}});
  expect_writes<CodexContext>({{R"({"model":"m"})", R"({"thread":"","cwd":"","model":"m"})"}});
  expect_reads<CodexContext>({{R"({"cwd":null})", "invalid type: null, expected a string"}});
}

}  // namespace
}  // namespace wendro::recordtest
