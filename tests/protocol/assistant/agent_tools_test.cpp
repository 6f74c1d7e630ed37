// The built-in agent tool catalogue and its reader: the entries each kind of agent is offered,
// and the documents the reader refuses.

#include <gtest/gtest.h>

#include <set>

#include "protocol/assistant/agent_tools.hpp"

namespace wendro {
namespace {

// Names are copied in list order, so comparing two results checks the order as well as the
// content.
std::vector<std::string> names(const std::vector<AgentToolSpec>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.name);
  return out;
}

TEST(AgentTools, BuiltInCatalogueAndTheListsOfferedToEachKindOfAgent) {
  const auto all = load_agent_tools();
  // The first and last entries and the offsets 7 and 13 below rely on this size, so a different
  // count ends the test at once.
  ASSERT_EQ(all.size(), 39u);
  const auto all_names = names(all);
  // A set drops repeated names, so the same count here proves that each name is unique.
  EXPECT_EQ(std::set<std::string>(all_names.begin(), all_names.end()).size(), 39u);
  EXPECT_EQ(all.front().name, "wendro_set_agent_title");
  EXPECT_EQ(all.back().name, "wendro_propose_action");
  // The names are collected in catalogue order. A new tool marked as mutating has to be added to
  // the expected list at its place.
  std::vector<std::string> mutating;
  for (const auto& t : all) {
    if (t.mutating) mutating.push_back(t.name);
    ASSERT_TRUE(t.input_schema.is_object()) << t.name;
    // The lookup gives null for a missing key, so the pointer is tested before the value is read.
    const json::Value* type = t.input_schema.find("type");
    EXPECT_TRUE(type && type->is_string() && type->as_string() == "object") << t.name;
    EXPECT_TRUE(t.input_schema.find("properties")) << t.name;
  }
  EXPECT_EQ(mutating, (std::vector<std::string>{"wendro_write_note", "wendro_send_to_agent", "wendro_spawn_agent",
                                                "wendro_close_teammate"}));
  // Agent scope is entries 1-7, messaging 8-13, assistant 14-39.
  std::vector<std::string> assistant(all_names.begin(), all_names.begin() + 7);
  // The assistant gets the first 7 entries and everything from the 14th on, 7 + 26 = 33 tools.
  // Other agents get the first 13, so the agent entries are offered to both.
  assistant.insert(assistant.end(), all_names.begin() + 13, all_names.end());
  EXPECT_EQ(names(agent_tools_for(true)), assistant);
  EXPECT_EQ(names(agent_tools_for(false)), std::vector<std::string>(all_names.begin(), all_names.begin() + 13));
}

TEST(AgentTools, ReaderTable) {
  // This tail is valid by itself, so a case that uses it fails only through what stands before it.
  const std::string ok_tail = R"("description": "d", "input_schema": {"type": "object", "properties": {}})";
  // Unknown keys such as "extra" are skipped, but a repeated known key is refused. When both the
  // schema and the scope are missing, the schema is reported first. Text after the closing bracket
  // is an error too.
  struct Case {
    std::string doc;
    const char* expect;  // the error, or "" when read
  } cases[] = {
      {R"([{"name": "a", "scope": "chat", "extra": [1, {"x": 2}], )" + ok_tail + "}]", ""},
      {R"([{"name": "a", "scope": "agent", "name": "b", )" + ok_tail + "}]", "duplicate field `name`"},
      {R"([{"scope": "agent", )" + ok_tail + "}]", "missing field `name`"},
      {R"([{"name": "a", "description": "d"}])", "missing field `input_schema`"},
      {R"([{"name": "a", "description": "d", "input_schema": {}}])", "missing field `scope`"},
      {R"([{"name": "a", "scope": "team", )" + ok_tail + "}]",
       "unknown variant for scope, expected one of `agent`, `chat`, `assistant`, `messaging`"},
      {R"({"name": "a"})", "the tool catalogue is not a JSON array"},
      {"[] x", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto read = read_agent_tools(c.doc);
    if (!*c.expect) {
      ASSERT_TRUE(read) << c.doc << ": " << read.error().to_string();
      ASSERT_EQ(read->size(), 1u);
      EXPECT_EQ((*read)[0].scope, AgentToolScope::Agent);  // "chat" reads as agent
      // An entry that does not say whether it is mutating counts as not mutating.
      EXPECT_FALSE((*read)[0].mutating);
    } else {
      ASSERT_FALSE(read) << c.doc;
      EXPECT_EQ(read.error().to_string(), c.expect) << c.doc;
    }
  }
}

}  // namespace
}  // namespace wendro
