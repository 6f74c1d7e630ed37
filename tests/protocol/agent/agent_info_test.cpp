// AgentRecord and AgentInfo: required keys, defaults, aliases, the written form and the debug form.

#include <fmt/format.h>

#include "protocol/agent/info.hpp"
#include "protocol/agent/record.hpp"
#include "tests/protocol/record_refusals.hpp"

namespace wendro::recordtest {
namespace {

const std::string kAgentRequired = fmt::format(
    R"("id":"{0}","title":"t","provider":"claude","workspace_kind":"dedicated",)"
    R"("created_at":"2024-01-02T03:04:05Z","metadata_updated_at":"2024-01-02T03:04:05Z",)"
    R"("conversation_updated_at":"2024-01-02T03:04:05Z","transcript":[],)"
    R"("workspace_updated_at":"2024-01-02T03:04:05Z","workspace_entries":[])",
    kId);

std::string agent(std::string_view extra = {}) {
  return object_of(kAgentRequired, extra);
}

const std::string kInfoRequired = fmt::format(
    R"("id":"{0}","title":"t","provider":"codex","workspace_kind":"notes","workspace_dir":"/w",)"
    R"("is_working":false,"awaiting_input":true,"background_tasks":[],)"
    R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z")",
    kId);

TEST(AgentRecord, RequiredKeysDefaultsAndAlias) {
  auto a = read_ok<AgentRecord>(agent());
  EXPECT_TRUE(a.accept_agent_messages);
  EXPECT_FALSE(a.report_auto_deliver);
  EXPECT_TRUE(a.report_tags.empty() && a.attachments.empty());
  EXPECT_EQ(a.attachments_updated_at, Timestamp());
  EXPECT_EQ(a.runtime_updated_at, Timestamp());
  EXPECT_FALSE(read_ok<AgentRecord>(agent(R"("accept_chat_messages":false)")).accept_agent_messages);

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

  expect_cases<AgentRecord>({
      {"{}", "missing field `id`"},
      {R"({"Title":"t","id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", "missing field `title`"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"t","provider":"Claude"})",
       "unknown variant `Claude`, expected one of `claude`, `codex`, `opencode`, `openrouter`"},
  });
  std::string without = agent();
  without.erase(without.find(R"(,"workspace_entries":[])"));
  EXPECT_EQ(refusal<AgentRecord>(without + "}"), "missing field `workspace_entries`");
}

TEST(AgentRecord, WrittenFormLeavesOutAbsentLinks) {
  auto a = read_ok<AgentRecord>(agent(R"("team":{"lead_agent_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n"})"));
  const std::string text = rec::to_json(a);
  EXPECT_EQ(text.find("\"project_id\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"elided\""), std::string::npos) << text;
  EXPECT_NE(text.find(R"("pinned_node_id":null,"id":)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("team":{"lead_agent_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n"},)"),
            std::string::npos)
      << text;
  EXPECT_EQ(rec::to_json(read_ok<AgentRecord>(text)), text);  // what is written reads back the same
}

TEST(AgentInfo, RequiredKeysDefaultsAndRefusals) {
  auto with = [](std::string_view extra) { return "{" + kInfoRequired + "," + std::string(extra) + "}"; };
  auto info = read_ok<AgentInfo>("{" + kInfoRequired + "}");
  EXPECT_TRUE(info.accept_agent_messages);
  EXPECT_FALSE(info.limit_waiting);
  EXPECT_TRUE(info.attachments.empty() && info.subagents.empty() && info.report_tags.empty());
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
  no_working.erase(no_working.find(R"("is_working":false,)"), 19);
  EXPECT_EQ(refusal<AgentInfo>(no_working), "missing field `is_working`");
  std::string bad_tasks = "{" + kInfoRequired + "}";
  bad_tasks.replace(bad_tasks.find(R"("background_tasks":[])"), 21, R"("background_tasks":{})");
  EXPECT_EQ(refusal<AgentInfo>(bad_tasks), "invalid type: map, expected a sequence");
  EXPECT_EQ(refusal<AgentInfo>("[]"), "invalid length 2, expected struct AgentInfo with 32 elements");
}

TEST(AgentInfo, WrittenAndDebugForms) {
  auto info = read_ok<AgentInfo>("{" + kInfoRequired + "}");
  const std::string text = rec::to_json(info);
  EXPECT_EQ(text.find("\"subagents\""), std::string::npos) << text;
  EXPECT_NE(text.find(R"("mcp_servers":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("attachments":[],)"), std::string::npos) << text;
  const std::string debug = rec::debug(info);
  EXPECT_EQ(debug.rfind("AgentInfo { pinned_node_id: None, runtime_node_id: None, id: 67e55044", 0), 0u) << debug;
  EXPECT_NE(debug.find("workspace_kind: Notes, workspace_dir: \"/w\""), std::string::npos) << debug;
  EXPECT_NE(debug.find("subagents: [], "), std::string::npos) << debug;
}

}  // namespace
}  // namespace wendro::recordtest
