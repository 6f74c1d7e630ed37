// The full server's catalogue as a whole: 99 distinct tools in the areas' order, each a
// well-formed entry, and the points where areas meet.

#include <algorithm>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "client/mcp/catalog/catalogs.hpp"
#include "client/mcp/servers.hpp"
#include "protocol/assistant/agent_tools.hpp"
#include "tests/client/client_home.hpp"
#include "util/json/writer.hpp"

namespace wendro::client::mcp {
namespace {

std::vector<std::string> names_of(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& t : list.as_array()) out.push_back(t.find("name")->as_string());
  return out;
}

TEST(FullCatalog, NinetyNineEntriesInAreaOrder) {
  const json::Value all = mcp_tool_catalog();
  const auto names = names_of(all);
  ASSERT_EQ(names.size(), 99u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 99u);
  EXPECT_EQ(names.front(), "wendro_lessons");
  EXPECT_EQ(names.back(), "wendro_app_perf");
  const auto at = [&](std::string_view n) { return std::ranges::find(names, n) - names.begin(); };
  EXPECT_EQ(at("wendro_agent_clis"), at("wendro_settings_unset") + 1);
  EXPECT_EQ(at("wendro_list_tasks"), at("wendro_notes_delete") + 1);
  EXPECT_EQ(at("wendro_read_session"), at("wendro_workspace_delete") + 1);
  EXPECT_EQ(at("wendro_docs_search"), at("wendro_stop_subagent") + 1);
  // No agent-scope or messaging tool of the agent catalogue leaks in.
  EXPECT_EQ(at("wendro_set_agent_title"), 99);
  EXPECT_EQ(at("wendro_send_to_agent"), 99);
  for (const auto& t : all.as_array()) {
    const std::string name = t.find("name")->as_string();
    ASSERT_EQ(t.as_object().size(), 3u) << name;
    EXPECT_FALSE(t.find("description")->as_string().empty()) << name;
    const json::Value* schema = t.find("inputSchema");
    ASSERT_TRUE(schema && schema->find("type") && schema->find("properties")) << name;
    EXPECT_EQ(schema->find("type")->as_string(), "object") << name;
    // A required name is always a declared property, and no list is empty.
    if (const json::Value* required = schema->find("required")) {
      EXPECT_FALSE(required->as_array().empty()) << name;
      for (const auto& r : required->as_array()) EXPECT_TRUE(schema->find("properties")->find(r.as_string())) << name;
    }
  }
}

TEST(FullCatalog, AreasSizesAndSharedSchemas) {
  struct Area {
    json::Value list;
    std::size_t size;
  } areas[] = {{notes_lesson_tool_specs(), 9},    {time_tool_catalog(), 10},         {settings_tool_catalog(), 4},
               {agent_cli_tool_catalog(), 3},     {factory_board_tool_catalog(), 18}, {factory_project_tool_catalog(), 9},
               {factory_file_tool_catalog(), 3},  {factory_share_tool_catalog(), 5}, {workspace_tool_catalog(), 4}};
  for (const auto& a : areas) EXPECT_EQ(a.list.as_array().size(), a.size) << names_of(a.list).front();
  const auto time_names = names_of(time_tool_catalog());
  for (const auto& n : time_names) EXPECT_TRUE(is_time_tool(n)) << n;
  EXPECT_FALSE(is_time_tool("wendro_timer_status "));
  // The settings value takes any JSON value; agent CLI auto-update alone requires an argument.
  const json::Value settings = settings_tool_catalog();
  const json::Value* value = settings.as_array()[2].find("inputSchema")->find("properties")->find("value");
  ASSERT_TRUE(value);
  EXPECT_FALSE(value->find("type"));
  const json::Value clis = agent_cli_tool_catalog();
  EXPECT_FALSE(clis.as_array()[0].find("inputSchema")->find("required"));
  EXPECT_EQ(json::to_compact(*clis.as_array()[2].find("inputSchema")->find("required")), R"(["enabled"])");
  // Every vault argument of the notes tools is the same schema.
  std::set<std::string> vaults;
  const json::Value notes = notes_lesson_tool_specs();
  for (const auto& t : notes.as_array())
    if (const json::Value* v = t.find("inputSchema")->find("properties")->find("vault")) vaults.insert(json::to_compact(*v));
  EXPECT_EQ(vaults.size(), 1u);
  // The provider of a card edit may be empty: it sends the card back to the harness's agent.
  const json::Value board = factory_board_tool_catalog();
  const json::Value* provider = board.as_array()[7].find("inputSchema")->find("properties")->find("provider");
  ASSERT_TRUE(provider);
  EXPECT_EQ(json::to_compact(*provider->find("enum")), R"(["","claude","codex","opencode","openrouter"])");
}

// One call of the full server against a port nobody listens on: a name it serves fails in its
// body (an argument, the connection) or answers, and any other name is refused before that.
std::string call_offline(const std::string& name, const json::Value& arguments = json::Value(json::Object{})) {
  boost::asio::io_context io;
  const ToolConnectSettings settings{.host = "127.0.0.1", .port = 1};
  auto done = boost::asio::co_spawn(io, call_mcp_tool(name, arguments, settings), boost::asio::use_future);
  io.run();
  auto answer = done.get();
  return answer ? "ok" : answer.error().to_string();
}

TEST(FullCatalogCalls, EveryListedNameIsServedAndNoOtherIs) {
  testing::ClientHome home;
  std::set<std::string> served;
  for (const auto& name : names_of(mcp_tool_catalog())) {
    served.insert(name);
    EXPECT_NE(call_offline(name), "unknown tool: " + name);
  }
  // The agent server's own tools (messaging, titles, attached context) are not the full
  // server's, nor are near-misses of its names. The agent server's older note names stay
  // callable through `wendro tool call`, which scripts use.
  std::vector<std::string> refused = {"", " wendro_guide", "wendro_guide ", "Wendro_guide", "wendro_notes"};
  for (const auto& spec : load_agent_tools())
    if (!served.contains(spec.name) && !spec.name.ends_with("_note") && !spec.name.ends_with("_notes"))
      refused.push_back(spec.name);
  EXPECT_GT(refused.size(), 10u);
  for (const auto& name : refused) EXPECT_EQ(call_offline(name), "unknown tool: " + name);
}

}  // namespace
}  // namespace wendro::client::mcp
