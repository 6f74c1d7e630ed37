/*
 * Parses a tool's JSON input, takes the trimmed pattern from it and builds the short text shown
 * for a Glob or Grep call. The complete flag beside the text tells whether the text covers the
 * whole input: an unknown key such as recursive, or a carriage return in the path, turns it off.
 */
#include <gtest/gtest.h>

#include "daemon/shell_commands/tool_call_summary.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::shell_commands {
namespace {

// The -n key of Grep is known and leaves the call complete though the text does not mention it,
// while -x does not. A path is trimmed, and a blank one counts as absent.
TEST(ToolCallSummary, SearchCalls) {
  struct Case {
    const char* tool;
    std::string_view input;
    std::string text;
    bool complete;
  } cases[] = {
      {"Glob", R"({"pattern":"**/*.md"})", "Glob: **/*.md", true},
      {"Glob", R"({"pattern":"src/*.ts","path":"  /repo  "})", "Glob: src/*.ts in /repo", true},
      {"Glob", R"({"pattern":"a","path":"/r","recursive":true})", "Glob: a in /r", false},
      {"Glob", R"({"pattern":"a","path":7})", "Glob: a", true},  // a path that is no string is absent
      {"Glob", R"({"pattern":"a","path":"   "})", "Glob: a", true},
      {"Grep", R"({"pattern":"TODO","path":"/src","-n":true})", "Grep: TODO in /src", true},
      {"Grep", R"({"pattern":"TODO","path":"/src","-n":true,"-x":1})", "Grep: TODO in /src", false},
      {"Grep", R"({"pattern":"a\nb","output_mode":"content"})", "Grep: a\nb", false},
      {"Grep", R"({"pattern":"x","path":"/a\r/b"})", "Grep: x in /a\r/b", false},
      {"Grep", R"({"pattern":"x","PATH":"/a"})", "Grep: x", false},  // keys compare exactly
  };
  for (const auto& c : cases) {
    auto input = json::parse(c.input);
    ASSERT_TRUE(input) << c.input;
    // The describing functions take the pattern as an argument, so it has to be read first and
    // must exist.
    auto pattern = tool_input_pattern(*input);
    ASSERT_TRUE(pattern) << c.input;
    auto summary = std::string_view(c.tool) == "Glob" ? describe_glob_call(*input, *pattern)
                                                      : describe_grep_call(*input, *pattern);
    EXPECT_EQ(summary.text, c.text) << c.input;
    EXPECT_EQ(summary.complete, c.complete) << c.input;
  }
}

// A pattern that is blank, missing or not a string gives none, and so does an input that is an
// array.
TEST(ToolCallSummary, PatternAndNonObjectInput) {
  struct Case {
    std::string_view input;
    std::optional<std::string> pattern;
  } cases[] = {
      {R"({"pattern":"  x  "})", "x"},
      {R"({"pattern":"   "})", std::nullopt},
      {R"({"pattern":3})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["pattern"])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto input = json::parse(c.input);
    ASSERT_TRUE(input);
    EXPECT_EQ(tool_input_pattern(*input), c.pattern) << c.input;
  }
  // An input that is not an object is never complete, though it still gets a text.
  auto array = json::parse("[1]");
  auto summary = describe_glob_call(*array, "p");
  EXPECT_EQ(summary.text, "Glob: p");
  EXPECT_FALSE(summary.complete);
  // Completeness depends on the input's own keys, so an empty object is complete even though its
  // pattern came from elsewhere.
  EXPECT_TRUE(describe_grep_call(*json::parse("{}"), "p").complete);
}

}  // namespace
}  // namespace wendro::daemon::shell_commands
