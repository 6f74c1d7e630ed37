// SessionInfo, AgentRecord and AgentInfo: required keys, defaults, aliases, array forms, the
// written form and the debug form.

#include <fmt/format.h>

#include "protocol/agent/agent_info.hpp"
#include "protocol/agent/agent_record.hpp"
#include "protocol/session/session_info.hpp"
#include "record_support.hpp"

namespace wendro::recordtest {
namespace {

// Reads JSON texts into three records and checks the resulting fields, the exact refusal text or
// the text written back. Each record has a constant with its required members but no outer braces,
// and helpers wrap it into an object, optionally followed by extra members. A refusal table
// appends one fragment to an otherwise valid object, so that fragment alone decides the outcome.
// Keys already in the constant can't be retried that way, since a repeat is refused as a
// duplicate, so those tests edit the finished text or pass a whole document.
const std::string kSessionRequired = fmt::format(
    R"("id":"{}","mode":"pty","working_dir":"/w","created_at":"2024-01-02T03:04:05Z",)"
    R"("last_active":"2024-01-02T03:04:05Z","attached_clients":0)",
    kId);

std::string session(std::string_view extra = {}) {
  return object_of(kSessionRequired, extra);
}

TEST(SessionInfo, RequiredKeysAndDefaults) {
  auto s = read_ok<SessionInfo>(session());
  EXPECT_EQ(s.kind.v.index(), 0u);
  EXPECT_EQ(s.provider, AgentProvider::Claude);
  EXPECT_FALSE(s.hidden || s.agent_working || s.awaiting_input);
  EXPECT_TRUE(s.tags.empty() && s.subagents.empty());
  EXPECT_FALSE(s.name || s.layout_slot || s.owner);
  // The whole text is compared, so key order counts. Absent name and model are written as null,
  // while absent layout_slot and owner and the empty tags and subagents are left out. Doubled
  // braces are fmt escapes for single ones.
  EXPECT_EQ(rec::to_json(s),
            fmt::format(R"({{"id":"{}","name":null,"mode":"pty","working_dir":"/w","model":null,)"
                        R"("created_at":"2024-01-02T03:04:05Z","last_active":"2024-01-02T03:04:05Z",)"
                        R"("attached_clients":0,"kind":{{"type":"claude"}},"provider":"claude","hidden":false,)"
                        R"("is_team_leader":false,"agent_working":false,"agent_done":false,"agent_running":false,)"
                        R"("awaiting_input":false}})",
                        kId));

  expect_cases<SessionInfo>({
      {R"({"working_dir":"/w"})", "missing field `id`"},
      {R"({"hidden":null})", "invalid type: null, expected a boolean"},
      {R"({"mode":"PTY"})", "unknown variant `PTY`, expected one of `pty`, `sdk`, `adopted`"},
      {R"({"mode":0})", "invalid type: integer `0`, expected string or map"},
  });
  std::string without_clients = session();
  without_clients.erase(without_clients.find(R"(,"attached_clients":0)"), 21);
  EXPECT_EQ(refusal<SessionInfo>(without_clients), "missing field `attached_clients`");
}

TEST(SessionInfo, FieldRefusals) {
  // Rows with no refusal text must be accepted. A default covers a missing key, not a null one:
  // tags may be left out, yet null is refused.
  const Case cases[] = {
      {R"("tags":null)", "invalid type: null, expected a sequence"},
      {R"("name":null)", ""},
      {R"("pty_cols":70000)", "invalid value: integer `70000`, expected u16"},
      {R"("kind":{"type":"claude"},"kind":{"type":"claude"})", "duplicate field `kind`"},
      {R"("kinds":5)", ""},
      {R"("claim_id":"not a uuid","claimed_by":"x")", ""},
      {R"("kind":{"type":"shell"})", "missing field `command`"},
      {R"("subagents":[{"tool_use_id":"t"}])", "missing field `status`"},
      {R"("dev_server":{"port":1,"bound_host":"h"})", "missing field `urls`"},
      {R"("stall":{"input_at":"2024-01-02T03:04:05Z","detected_at":"x","unanswered_inputs":1})",
       "input contains invalid characters"},
      {R"("progress":{"state":"normal","percent":255})", ""},
      {R"("owner":[])", ""},  // every field of a client identity is omissible
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<SessionInfo>(session(c.input)), c.refusal) << c.input;
}

TEST(SessionInfo, OffsetTimestampsReadAsUtc) {
  std::string text = session();
  const std::string from = R"("created_at":"2024-01-02T03:04:05Z")";
  text.replace(text.find(from), from.size(), R"("created_at":"2024-01-02T05:04:05+02:00")");
  EXPECT_EQ(read_ok<SessionInfo>(text).created_at.to_rfc3339(), "2024-01-02T03:04:05Z");
}

TEST(SessionInfo, ArrayForm) {
  std::string head = fmt::format(R"(["{}",null,"sdk","/w",null,"2024-01-02T03:04:05Z","2024-01-02T03:04:05Z",1,null,null)", kId);
  auto array = [&](int extra) {
    std::string s = head;
    const char* more[] = {"null", "null", "null", R"({"type":"shell","command":"c"})", R"("codex")", "true", "null"};
    // The list has seven entries, so extra must not exceed 7. They land at positions 10 to 16,
    // with kind at 13, provider at 14 and hidden at 15.
    for (int i = 0; i < extra; ++i) s += std::string(",") + more[i];
    return s + "]";
  };
  // The 16 is the position of an element that can't be left out, not the element count: this array
  // has ten.
  EXPECT_EQ(refusal<SessionInfo>(array(0)), "invalid length 16, expected struct SessionInfo with 38 elements");
  EXPECT_EQ(refusal<SessionInfo>(array(6)), "invalid length 16, expected struct SessionInfo with 38 elements");
  auto s = read_ok<SessionInfo>(array(7));
  EXPECT_EQ(s.mode, SessionMode::Sdk);
  EXPECT_EQ(s.provider, AgentProvider::Codex);
  EXPECT_TRUE(s.hidden);
  EXPECT_EQ(s.kind.v.index(), 1u);
  std::string nine = head.substr(0, head.rfind(','));
  EXPECT_EQ(refusal<SessionInfo>(nine + "]"), "invalid length 9, expected struct SessionInfo with 38 elements");
}

// workspace_entries has to stay last, because the missing-key check below erases from it to the
// end of the text.
const std::string kAgentRequired = fmt::format(
    R"("id":"{0}","title":"t","provider":"claude","workspace_kind":"dedicated",)"
    R"("created_at":"2024-01-02T03:04:05Z","metadata_updated_at":"2024-01-02T03:04:05Z",)"
    R"("conversation_updated_at":"2024-01-02T03:04:05Z","transcript":[],)"
    R"("workspace_updated_at":"2024-01-02T03:04:05Z","workspace_entries":[])",
    kId);

std::string agent(std::string_view extra = {}) {
  return object_of(kAgentRequired, extra);
}

TEST(AgentRecord, RequiredKeysDefaultsAndAlias) {
  auto a = read_ok<AgentRecord>(agent());
  EXPECT_TRUE(a.accept_agent_messages);
  EXPECT_FALSE(a.report_auto_deliver);
  EXPECT_TRUE(a.report_tags.empty() && a.attachments.empty());
  // When absent, these two times become the default Timestamp rather than taking over one of the
  // required times.
  EXPECT_EQ(a.attachments_updated_at, Timestamp());
  EXPECT_EQ(a.runtime_updated_at, Timestamp());
  // The default is true, so reading false here proves that the alias really reached the field.
  EXPECT_FALSE(read_ok<AgentRecord>(agent(R"("accept_chat_messages":false)")).accept_agent_messages);

  // Both spellings count as one key in either order, and a null pinned_node_id still counts as
  // seen. A duplicate is reported before its value is looked at, so the misspelt provider gives
  // that message here and its unknown variant only shows in the whole documents below. 4294967296
  // is 2^32, one above the u32 limit.
  const Case cases[] = {
      {R"("accept_chat_messages":false,"accept_agent_messages":true)", "duplicate field `accept_agent_messages`"},
      {R"("accept_agent_messages":true,"accept_chat_messages":false)", "duplicate field `accept_agent_messages`"},
      {R"("pinned_node_id":null,"pinned_node_id":"67e55044-10b1-426f-9247-bb680e5fe0c8")",
       "duplicate field `pinned_node_id`"},
      {R"("report_auto_deliver":null)", "invalid type: null, expected a boolean"},
      {R"("workspace_dir":1,"session_id":[],"updated_at":{})", ""},  // keys of AgentInfo
      {R"("conversation_id":"not-a-uuid")", ""},
      {R"("layout_slot":"not-a-uuid")", "UUID parsing failed: invalid character: found `n` at 0"},
      {R"("provider":"Claude")", "duplicate field `provider`"},
      {R"("elided":{"entries":4294967296,"id_sum":"x"})", "invalid value: integer `4294967296`, expected u32"},
      {R"("team":{"lead_chat_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n"})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<AgentRecord>(agent(c.input)), c.refusal) << c.input;

  // Keys are case sensitive, so Title is skipped and title is the first key found missing.
  expect_cases<AgentRecord>({
      {"{}", "missing field `id`"},
      {R"({"Title":"t","id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", "missing field `title`"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"t","provider":"Claude"})",
       "unknown variant `Claude`, expected one of `claude`, `codex`, `opencode`, `openrouter`"},
  });
  std::string without = agent();
  // Without a count, erase also takes the closing brace, which the next line puts back.
  without.erase(without.find(R"(,"workspace_entries":[])"));
  EXPECT_EQ(refusal<AgentRecord>(without + "}"), "missing field `workspace_entries`");
}

TEST(AgentRecord, WrittenFormLeavesOutAbsentLinks) {
  auto a = read_ok<AgentRecord>(agent(R"("team":{"lead_agent_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n"})"));
  const std::string text = rec::to_json(a);
  EXPECT_EQ(text.find("\"project_id\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"elided\""), std::string::npos) << text;
  // Absent links aren't all treated alike: pinned_node_id is written as null, while project_id and
  // elided vanish.
  EXPECT_NE(text.find(R"("pinned_node_id":null,"id":)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("team":{"lead_agent_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n"},)"),
            std::string::npos)
      << text;
  EXPECT_EQ(rec::to_json(read_ok<AgentRecord>(text)), text);  // what is written reads back the same
}

const std::string kInfoRequired = fmt::format(
    R"("id":"{0}","title":"t","provider":"codex","workspace_kind":"notes","workspace_dir":"/w",)"
    R"("is_working":false,"awaiting_input":true,"background_tasks":[],)"
    R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z")",
    kId);

TEST(AgentInfo, RequiredKeysDefaultsAndRefusals) {
  // The comma is added unconditionally, so extra must hold at least one member.
  auto with = [](std::string_view extra) { return "{" + kInfoRequired + "," + std::string(extra) + "}"; };
  auto info = read_ok<AgentInfo>("{" + kInfoRequired + "}");
  EXPECT_TRUE(info.accept_agent_messages);
  EXPECT_FALSE(info.limit_waiting);
  EXPECT_TRUE(info.attachments.empty() && info.subagents.empty() && info.report_tags.empty());
  // is_working is already in the required part, so its null is refused as a repeat, not for its
  // type. The letters abc are valid hex digits, so session_id fails on length rather than on a
  // character. Keys of AgentRecord such as transcript are skipped whatever they hold.
  const Case cases[] = {
      {R"("accept_chat_messages":false,"accept_agent_messages":false)", "duplicate field `accept_agent_messages`"},
      {R"("is_working":null)", "duplicate field `is_working`"},
      {R"("limit_waiting":null)", "invalid type: null, expected a boolean"},
      {R"("session_id":null)", ""},
      {R"("session_id":"abc")", "UUID parsing failed: invalid length: found 3"},
      {R"("transcript":5,"workspace_entries":{},"conversation_id":1,"elided":2)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<AgentInfo>(with(c.input)), c.refusal) << c.input;
  std::string no_working = "{" + kInfoRequired + "}";
  // The 19 characters include the trailing comma, so one comma is left between the neighbouring
  // members.
  no_working.erase(no_working.find(R"("is_working":false,)"), 19);
  EXPECT_EQ(refusal<AgentInfo>(no_working), "missing field `is_working`");
  std::string bad_tasks = "{" + kInfoRequired + "}";
  // Swapped in place, since appending a second background_tasks would be refused as a repeat.
  bad_tasks.replace(bad_tasks.find(R"("background_tasks":[])"), 21, R"("background_tasks":{})");
  EXPECT_EQ(refusal<AgentInfo>(bad_tasks), "invalid type: map, expected a sequence");
  // Positions 0 and 1, pinned_node_id and runtime_node_id going by the debug form below, may be
  // missing; id at position 2 is the first that may not.
  EXPECT_EQ(refusal<AgentInfo>("[]"), "invalid length 2, expected struct AgentInfo with 32 elements");
}

TEST(AgentInfo, WrittenAndDebugForms) {
  auto info = read_ok<AgentInfo>("{" + kInfoRequired + "}");
  const std::string text = rec::to_json(info);
  // An empty subagents list is left out of the JSON but still shown in the debug form, whereas
  // empty attachments are written.
  EXPECT_EQ(text.find("\"subagents\""), std::string::npos) << text;
  EXPECT_NE(text.find(R"("mcp_servers":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("attachments":[],)"), std::string::npos) << text;
  const std::string debug = rec::debug(info);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // check.
  EXPECT_EQ(debug.rfind("AgentInfo { pinned_node_id: None, runtime_node_id: None, id: 67e55044", 0), 0u) << debug;
  EXPECT_NE(debug.find("workspace_kind: Notes, workspace_dir: \"/w\""), std::string::npos) << debug;
  EXPECT_NE(debug.find("subagents: [], "), std::string::npos) << debug;
}

}  // namespace
}  // namespace wendro::recordtest
