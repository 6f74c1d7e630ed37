// The argument check all tool servers make before a body runs: a value of the wrong kind is
// refused by its name, whatever the body would have made of it.

#include <gtest/gtest.h>

#include "client/mcp/catalog/catalogs.hpp"
#include "client/mcp/jsonrpc/tool_schema_check.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::mcp {
namespace {

TEST(ToolSchemaCheck, ArgumentsOfTheWrongKindAreRefusedByName) {
  const auto assistant = agent_tool_list(true);
  const auto full = mcp_tool_catalog();
  struct Case {
    const json::Value* catalog;
    std::string tool;
    std::string arguments;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {&assistant, "wendro_task_runs", R"({"task_id":"t","limit":"two"})", "limit must be an integer"},
      {&assistant, "wendro_docs_search", R"({"query":["x"]})", "query must be a string"},
      {&assistant, "wendro_docs_search", R"({"query":"x","limit":3})", ""},
      // A fraction or a sign is the body's to judge; null is an argument left out.
      {&assistant, "wendro_task_runs", R"({"task_id":"t","limit":2.5})", ""},
      {&assistant, "wendro_task_runs", R"({"task_id":null})", ""},
      // Undeclared arguments and unknown tools are the body's and the dispatcher's.
      {&assistant, "wendro_task_runs", R"({"other":[1]})", ""},
      {&assistant, "wendro_no_such_tool", R"({"query":1})", ""},
      {&full, "wendro_send_to_session", R"({"session":"s","text":"a","enter":"yes"})", "enter must be true or false"},
      {&full, "wendro_read_session", R"({"session":{"id":"s"}})", "session must be a string"},
      {&full, "wendro_read_session", R"(["s"])", ""},
      // The agent program tools answer wrong kinds with texts of their own.
      {&full, "wendro_agent_clis", R"({"node":7})", ""},
      // So does the notes tools' vault, after a missing path; their other arguments are checked.
      {&full, "wendro_notes_read", R"({"vault":7})", ""},
      {&full, "wendro_notes_read", R"({"path":7,"vault":7})", "path must be a string"},
  };
  for (const auto& c : cases) {
    auto arguments = json::parse(c.arguments);
    ASSERT_TRUE(arguments) << c.arguments;
    auto checked = check_tool_arguments(*c.catalog, c.tool, *arguments);
    if (c.error.empty()) EXPECT_TRUE(checked) << c.tool << " " << c.arguments << ": " << checked.error().to_string();
    else {
      ASSERT_FALSE(checked) << c.tool << " " << c.arguments;
      EXPECT_EQ(checked.error().to_string(), c.error);
    }
  }
}

}  // namespace
}  // namespace wendro::client::mcp
