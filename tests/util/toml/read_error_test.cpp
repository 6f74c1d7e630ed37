#include "util/toml/read_error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "util/toml/parser.hpp"

using namespace wendro;
using toml::ConfigReadError;
using toml::Span;

namespace {

// An error pointing at the first occurrence of `at` in `text`.
ConfigReadError error_at(const std::string& text, std::string_view at, std::string message) {
  const auto begin = static_cast<std::uint32_t>(text.find(at));
  ConfigReadError e(std::move(message), Span{begin, begin + static_cast<std::uint32_t>(at.size())});
  e.with_source(text);
  return e;
}

}  // namespace

TEST(TomlReadError, RendersPositionQuotedLineAndCarets) {
  struct Case {
    const char* name;
    std::string text;
    std::string at;
    std::string want;
  } cases[] = {
      {"value on line 3", "bind = \"0.0.0.0\"\n# client port\nport = \"9178\"\n", "\"9178\"",
       "at line 3, column 8\n"
       "  |\n"
       "3 | port = \"9178\"\n"
       "  |        ^^^^^^\n"
       "invalid type: string \"9178\", expected u16\n"},
      // Column in characters, carets in bytes: the value stands after two 2-byte characters.
      {"after multi-byte characters", "label = { \xC3\xA4 = \"\xC3\xBC\", n = 70000 }\n", "70000",
       "at line 1, column 24\n"
       "  |\n"
       "1 | label = { \xC3\xA4 = \"\xC3\xBC\", n = 70000 }\n"
       "  |                        ^^^^^\n"
       "invalid type: string \"9178\", expected u16\n"},
      // A span running past its line gets no more carets than the line has bytes.
      {"span longer than its line", "k = \"\"\"\nabc\n\"\"\"\n", "\"\"\"\nabc\n\"\"\"",
       "at line 1, column 5\n"
       "  |\n"
       "1 | k = \"\"\"\n"
       "  |     ^^^^^^^\n"
       "invalid type: string \"9178\", expected u16\n"},
      // A byte order mark is no character of the first line.
      {"after a byte order mark", "\xEF\xBB\xBFport = \"9178\"\n", "\"9178\"",
       "at line 1, column 8\n"
       "  |\n"
       "1 | port = \"9178\"\n"
       "  |        ^^^^^^\n"
       "invalid type: string \"9178\", expected u16\n"},
      {"two-digit line number, CRLF line end", std::string(9, '\n') + "port = 1\r\n", "1",
       "at line 10, column 8\n"
       "   |\n"
       "10 | port = 1\n"
       "   |        ^\n"
       "invalid type: string \"9178\", expected u16\n"},
  };
  for (const Case& c : cases) {
    ConfigReadError e = error_at(c.text, c.at, "invalid type: string \"9178\", expected u16");
    e.under("port");  // keys are not shown when there is a position
    EXPECT_EQ(e.render(), c.want) << c.name;
  }
}

// A line whose key names a secret keeps its key and the position; neither the excerpt nor the
// message shows the value.
TEST(TomlReadError, SecretValuesStayOutOfExcerpts) {
  struct Case {
    std::string text;
    std::string excerpt;  // the quoted line as shown
  } cases[] = {
      {"token = \"s3cr3t-abc\n", "token = (value hidden)"},
      {"token = [\"s3cr3t-abc\" \"x\"]\n", "token = (value hidden)"},
      {"token = \"s3cr3t-abc\"\ntoken = \"s3cr3t-abc\"\n", "token = (value hidden)"},
      {"[tunnel]\n  secret_key   = 's3cr3t-abc' x\n", "  secret_key   = (value hidden)"},
      {"cluster.\"token\" = 5s3cr3t-abc\n", "cluster.\"token\" = (value hidden)"},
      {"t = { name = \"a=b\", api_key = \"s3cr3t-abc\" \n", "t = { name = \"a=b\", api_key = (value hidden)"},
  };
  for (const Case& c : cases) {
    auto doc = toml::parse(c.text);
    ASSERT_FALSE(doc) << c.text;
    std::string shown = doc.error().render();
    EXPECT_EQ(shown.find("s3cr3t"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" | " + c.excerpt + "\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("at line "), std::string::npos) << shown;
  }
  // A message that quotes the value loses the quoted text; other lines show as written.
  ConfigReadError e = error_at("password = \"hunter2\"\n", "\"hunter2\"", "invalid value: string \"hunter2\", expected x");
  EXPECT_EQ(e.render(),
            "at line 1, column 12\n"
            "  |\n"
            "1 | password = (value hidden)\n"
            "  |            ^^^^^^^^^\n"
            "invalid value: string \"(hidden)\", expected x\n");
  ConfigReadError plain = error_at("name = \"tokenish\"\n", "\"tokenish\"", "bad \"tokenish\"");
  EXPECT_NE(plain.render().find("1 | name = \"tokenish\"\n"), std::string::npos);
}

TEST(TomlReadError, EmptySpanStillGetsOneCaret) {
  ConfigReadError e("missing field `node_id`", Span{0, 0});
  e.with_source("[cluster]\n");
  EXPECT_EQ(e.render(),
            "at line 1, column 1\n"
            "  |\n"
            "1 | [cluster]\n"
            "  | ^\n"
            "missing field `node_id`\n");
}

TEST(TomlReadError, WithoutPositionShowsTheKeyPath) {
  ConfigReadError e("invalid value: integer `70000`, expected u16");
  e.under("peer_port").under("cluster");
  EXPECT_EQ(e.render(), "invalid value: integer `70000`, expected u16\nin `cluster.peer_port`\n");

  // A span without the text cannot be shown either.
  ConfigReadError no_text("missing field `id`", Span{3, 4});
  no_text.under("vaults");
  EXPECT_EQ(no_text.render(), "missing field `id`\nin `vaults`\n");

  EXPECT_EQ(ConfigReadError("bad").render(), "bad\n");
}

TEST(TomlReadError, FirstSpanWinsAndKeysGoInFront) {
  ConfigReadError e("bad");
  e.at(Span{5, 6}).at(Span{1, 2});
  e.under("c").under("b").under("a");
  EXPECT_EQ(e.span, (Span{5, 6}));
  EXPECT_EQ(e.keys, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TomlReadError, SyntaxErrorsRenderWithTheirPosition) {
  auto doc = toml::parse("a = 1\nname = \"abc\n");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().render(),
            "at line 2, column 8\n"
            "  |\n"
            "2 | name = \"abc\n"
            "  |        ^^^^\n"
            "unterminated string\n");
}

TEST(TomlReadError, AsErrorWithContext) {
  ConfigReadError e("invalid type: floating point `1.5`, expected u16");
  e.under("port");
  Error err = e.to_error();
  err.context("parsing config.toml");
  EXPECT_EQ(err.to_string(), "parsing config.toml: invalid type: floating point `1.5`, expected u16\nin `port`");
}

TEST(TomlReadError, LineColumnCountsCharacters) {
  const std::string text = "a\n\xE2\x82\xAC\xE2\x82\xAC x";  // two 3-byte characters
  EXPECT_EQ(toml::line_column(text, static_cast<std::uint32_t>(text.find('x'))).column, 4u);
  EXPECT_EQ(toml::line_column(text, static_cast<std::uint32_t>(text.find('x'))).line, 2u);
  EXPECT_EQ(toml::line_column(text, 1000).line, 2u);  // past the end: clamped
}
