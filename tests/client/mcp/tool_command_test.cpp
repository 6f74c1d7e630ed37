// `wendro tool`: the listing of a catalogue and the checks of a call's arguments, which come
// before any daemon is reached.

#include <gtest/gtest.h>

#include "client/mcp/servers.hpp"
#include "client/mcp/tool_command.hpp"
#include "tests/client/client_home.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::mcp {
namespace {

// `wendro mcp`, `tool`, `settings`, `notes`, `time` and `agent-cli` reach the local daemon where
// its access file says, with its token; a typed address keeps the token but not the file's address.
TEST(ToolConnection, TheLocalDaemonsTokenComesWithItsAddress) {
  testing::ClientHome home;
  home.write("wendro/local-daemon.toml", "host = \"127.0.0.2\"\nport = 19178\ntoken = \"access-token\"\ntls = true\n");
  auto local = full_server_settings(RootOptions{});
  ASSERT_TRUE(local) << local.error().to_string();
  EXPECT_EQ(local->host, "127.0.0.2");
  EXPECT_EQ(local->port, 19178);
  EXPECT_EQ(local->token, "access-token");
  EXPECT_TRUE(local->tls);
  RootOptions typed;
  typed.port = 9300;
  auto addressed = full_server_settings(typed);
  ASSERT_TRUE(addressed);
  EXPECT_EQ(addressed->host, "127.0.0.1");
  EXPECT_EQ(addressed->port, 9300);
  EXPECT_FALSE(addressed->tls);
}

TEST(ToolUsageLines, ArgumentsSortedRequiredMarkedFirstSentenceShown) {
  auto catalog = json::parse(R"([
    {"name": "t1", "description": "Reads things. Then more. Much more.",
     "inputSchema": {"type": "object", "properties": {"b": {}, "a": {}, "c": {}}, "required": ["c", 7]}},
    {"name": "t2", "description": "Whole text, final period kept.", "inputSchema": {"type": "object"}},
    {"description": 5, "inputSchema": {"properties": {"x": {}}, "required": "x"}}
  ])");
  ASSERT_TRUE(catalog);
  const std::vector<std::string> expect = {"t1(a, b, c*)\n    Reads things", "t2()\n    Whole text, final period kept.",
                                           "(x)\n    "};
  EXPECT_EQ(tool_usage_lines(*catalog), expect);
  EXPECT_TRUE(tool_usage_lines(json::Value("not a list")).empty());
}

TEST(ToolArguments, OnlyAJsonObjectIsAccepted) {
  EXPECT_TRUE(parse_tool_arguments("{}"));
  EXPECT_TRUE(parse_tool_arguments(R"({"query": "backups"})"));
  for (const char* not_object : {"[]", "\"x\"", "3", "true", "null"}) {
    auto r = parse_tool_arguments(not_object);
    ASSERT_FALSE(r) << not_object;
    EXPECT_EQ(r.error().to_string(), "the arguments must be a JSON object, e.g. '{\"query\": \"backups\"}'");
  }
  auto broken = parse_tool_arguments("{query");
  ASSERT_FALSE(broken);
  const auto chain = broken.error().chain();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "the arguments must be a JSON object");  // the parser's text is the cause
}

}  // namespace
}  // namespace wendro::client::mcp
