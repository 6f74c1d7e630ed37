// `wendro tool`: the listing of a catalogue and the checks of a call's arguments, which come
// before any daemon is reached.

#include <gtest/gtest.h>

#include "client/mcp/tool_command.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::mcp {
namespace {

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
