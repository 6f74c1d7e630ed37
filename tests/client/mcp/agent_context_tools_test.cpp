// The title check of wendro_set_agent_title: trimmed, counted in characters, no controls.

#include <gtest/gtest.h>

#include "client/mcp/tools/agent_context.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::mcp {
namespace {

// Runs read_title_arg over a table and folds both outcomes into one string, the title itself or
// the error text after "error: ", so a single column can state the expected result.
TEST(CheckAgentTitle, Table) {
  std::string e64;
  // Each pass appends one two-byte UTF-8 character. A limit counted in bytes would refuse this
  // title, which must pass; adding the "x" makes 65 characters and must fail.
  for (int i = 0; i < 64; ++i) e64 += "\xC3\xA9";  // 64 characters, 128 bytes
  struct Case {
    json::Value args;
    std::string expect;
  } cases[] = {
      {json::Value(json::Object{}), "error: title is required"},
      {*json::parse(R"({"title": 7})"), "error: title is required"},
      {*json::parse(R"({"title": " \t "})"), "error: title cannot be empty"},
      {*json::parse(R"({"title": "  Fix the build  "})"), "Fix the build"},
      {*json::parse("{\"title\": \"" + e64 + "\"}"), e64},
      {*json::parse("{\"title\": \"" + e64 + "x\"}"), "error: title cannot exceed 64 characters"},
      {*json::parse(R"({"title": "a\u0085b"})"), "error: title cannot contain control characters"},  // C1
      {*json::parse(R"({"title": "a\u007fb"})"), "error: title cannot contain control characters"},
      {*json::parse(R"({"title": "a\u00a0b"})"), "a\xC2\xA0" "b"},  // no-break space is no control
  };
  for (const auto& c : cases) {
    auto r = read_title_arg(c.args);
    EXPECT_EQ(r ? *r : "error: " + r.error().to_string(), c.expect);
  }
}

}  // namespace
}  // namespace wendro::client::mcp
