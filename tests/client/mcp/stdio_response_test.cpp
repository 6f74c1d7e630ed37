// The response line a stdio tool server writes for a tools/call: the exact text an agent's MCP
// client reads, keys sorted at every depth, the answer's text escaped as JSON.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "client/mcp/jsonrpc/stdio.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::mcp {
namespace {

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(ToolCallResponse, IsTheSortedCompactResultOfTheAnswer) {
  struct Case {
    const char* name;
    std::string id;  // JSON text
    Result<std::string> answer;
    std::string line;
  };
  const Case cases[] = {
      {"text", "7", std::string("No scheduled tasks in the cluster."),
       R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"No scheduled tasks in the cluster.","type":"text"}],"isError":false}})"},
      {"escapes", R"("a\"b")", std::string("line\n\"q\" \\ \x01 \xc3\xa9"),
       R"({"id":"a\"b","jsonrpc":"2.0","result":{"content":[{"text":"line\n\"q\" \\ \u0001 )" "\xc3\xa9" R"(","type":"text"}],"isError":false}})"},
      {"failure", "null", std::unexpected(Error("connection refused").context("connecting to Wendro daemon")),
       R"({"id":null,"jsonrpc":"2.0","result":{"content":[{"text":"error: connecting to Wendro daemon: connection refused","type":"text"}],"isError":true}})"},
      {"object id", R"({"z":1,"a":[{"y":2,"b":3}]})", std::string(""),
       R"({"id":{"a":[{"b":3,"y":2}],"z":1},"jsonrpc":"2.0","result":{"content":[{"text":"","type":"text"}],"isError":false}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tool_call_response(parsed(c.id), c.answer), c.line);
  }
}

// The line loop's answer to a tools/call: an argument of the wrong type never reaches the tool,
// and the tool's text comes back as it is.
TEST(ToolCallResponse, AnswerLineChecksTheArgumentsAndWritesTheToolsText) {
  ToolServer server;
  server.name = "wendro";
  server.unparseable_warn = "dropping";
  server.tools = [] {
    return parsed(R"([{"name":"t","inputSchema":{"type":"object","properties":{"limit":{"type":"integer"}}}}])");
  };
  int calls = 0;
  server.call = [&](std::string name, json::Value) -> Task<Result<std::string>> {
    ++calls;
    co_return "ran " + name;
  };
  struct Case {
    const char* line;
    std::string response;
    int calls;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","arguments":{"limit":2}}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"ran t","type":"text"}],"isError":false}})", 1},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"t","arguments":{"limit":"two"}}})", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    calls = 0;
    boost::asio::io_context io;
    std::optional<std::string> response;
    boost::asio::co_spawn(io, [&]() -> Task<void> { response = co_await answer_line(server, c.line); },
                          boost::asio::detached);
    io.run();
    ASSERT_TRUE(response);
    EXPECT_EQ(calls, c.calls);
    if (!c.response.empty()) {
      EXPECT_EQ(*response, c.response);
      continue;
    }
    // Refused by the check: an error result whose text names the argument.
    const json::Value v = parsed(*response);
    const json::Value* result = v.find("result");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->find("isError")->as_bool(), true);
    const std::string text = result->find("content")->as_array()[0].find("text")->as_string();
    EXPECT_NE(text.find("limit"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace wendro::client::mcp
