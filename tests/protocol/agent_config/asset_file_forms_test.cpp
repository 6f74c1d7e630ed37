// Front matter and the coding tools' agent and command file forms.

#include <gtest/gtest.h>

#include "protocol/agent_config/asset_file_forms.hpp"
#include "protocol/agent_config/front_matter.hpp"

namespace wendro {
namespace {

// Each parsed field keeps its key and its exact source text, line breaks included, so a folded
// value or a list stays with the key line that opened it and can be written back unchanged. The
// body starts on the line after the closing fence.
TEST(FrontMatter, ReadsFieldsContinuationsAndBody) {
  // The closing fence has two trailing spaces and still ends the front matter. The later "---"
  // comes after it, so it remains ordinary body text. "- read" is not indented but has no colon,
  // so it joins the tools field.
  const FrontMatter fm = parse_front_matter(
      "---\nname: reviewer\ndescription: >\n  reads changes\ntools:\n- read\n---  \nbody\n---\nmore\n");
  // The indexed checks below would read past the end of the list if fewer fields came back, so a
  // wrong count stops the test here.
  ASSERT_EQ(fm.fields.size(), 3u);
  EXPECT_EQ(fm.fields[0], (FrontMatterField{"name", "name: reviewer\n"}));
  EXPECT_EQ(fm.fields[1], (FrontMatterField{"description", "description: >\n  reads changes\n"}));
  EXPECT_EQ(fm.fields[2], (FrontMatterField{"tools", "tools:\n- read\n"}));
  EXPECT_EQ(fm.body, "body\n---\nmore\n");
  // Both fences also accept "\r\n", and the body begins after the whole pair with no stray
  // character left in front.
  EXPECT_EQ(parse_front_matter("---\r\nname: x\r\n---\r\nb").body, "b");
}

TEST(FrontMatter, TextWithoutACompleteFrontMatterIsAllBody) {
  // The opening fence is stricter than the closing one: it must be the very first line, and "--- "
  // with a trailing space does not open a block. A block that is never closed counts as no front
  // matter at all.
  for (const char* text : {"", "---", "---\n", "---\nname: x\n", "--- \nname: x\n---\n", "body\n---\nx\n---\n"}) {
    const FrontMatter fm = parse_front_matter(text);
    EXPECT_TRUE(fm.fields.empty()) << text;
    EXPECT_EQ(fm.body, text);
  }
}

TEST(FrontMatter, Values) {
  const FrontMatter fm = parse_front_matter(
      "---\na:  plain  \nb: \"double\"\nc: 'single'\nd: '\nq: \"open'\ne:\n---\n");
  // The marker keeps an absent value apart from an empty string, which would otherwise print
  // alike.
  auto value = [&](std::string_view key) { return front_matter_value(fm.fields, key).value_or("<none>"); };
  EXPECT_EQ(value("a"), "plain");
  EXPECT_EQ(value("b"), "double");
  EXPECT_EQ(value("c"), "single");
  EXPECT_EQ(value("d"), "'");  // one quote is not a pair
  EXPECT_EQ(value("q"), "\"open'");  // quotes that do not match stay
  // A key with nothing after its colon gives the same result as a key that is not there.
  EXPECT_EQ(value("e"), "<none>");
  EXPECT_EQ(value("missing"), "<none>");
  // The first field named so wins; a line without ":" belongs to the field before it.
  const FrontMatter twice = parse_front_matter("---\nk: one\nk: two\nthree\n---\n");
  EXPECT_EQ(front_matter_value(twice.fields, "k"), "one");
  ASSERT_EQ(twice.fields.size(), 2u);
  // This passes a range of one element that starts at the second "k", so the lookup cannot stop at
  // the first. The continuation line is part of the value, and the final line break is not.
  EXPECT_EQ(front_matter_value({&twice.fields[1], 1}, "k"), "two\nthree");
  // With no field before it, a line without a colon opens a field of its own. The whole line
  // becomes the key, and there is no value.
  const FrontMatter bare = parse_front_matter("---\nalone\n---\n");
  ASSERT_EQ(bare.fields.size(), 1u);
  EXPECT_EQ(bare.fields[0].key, "alone");
  EXPECT_EQ(front_matter_value(bare.fields, "alone"), std::nullopt);
}

TEST(FrontMatter, LinesAreQuotedOnlyWhenAReaderWouldMisreadThem) {
  // What matters is where a character stands. A colon needs quotes before a space or at the end
  // but not inside "Use:carefully", and "#" needs them after a space but not in "a#b". A line
  // break is escaped as \n, which keeps the field on one line.
  const struct {
    const char* value;
    const char* line;
  } cases[] = {
      {"Use carefully", "d: Use carefully\n"},
      {"Use: carefully", "d: \"Use: carefully\"\n"},
      {"Use:carefully", "d: Use:carefully\n"},
      {"- item", "d: \"- item\"\n"},
      {"ends:", "d: \"ends:\"\n"},
      {"trailing ", "d: \"trailing \"\n"},
      {"", "d: \"\"\n"},
      {"two\nlines", "d: \"two\\nlines\"\n"},
      {"a #comment", "d: \"a #comment\"\n"},
      {"a#b", "d: a#b\n"},
      {"@at", "d: \"@at\"\n"},
      {"'q'", "d: \"'q'\"\n"},
      {"ünïcode", "d: ünïcode\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(front_matter_line("d", c.value), c.line) << c.value;
}

TEST(FrontMatter, Assemble) {
  // Without any lines there are no fences either, so a plain body does not gain an empty block.
  EXPECT_EQ(assemble_front_matter({}, "body"), "body");
  // The second line lacks its line break and gets one, while the first does not get another.
  // Otherwise the closing fence would run into "b: 2".
  const std::vector<std::string> lines{"a: 1\n", "b: 2"};
  EXPECT_EQ(assemble_front_matter(lines, "body"), "---\na: 1\nb: 2\n---\nbody");
}

TEST(AgentFiles, ToolForms) {
  // The first colon ends the key, so the description reads as "Reads: changes". Written out again
  // it contains a colon and a space and therefore gains quotes. Both tool forms drop the model
  // field.
  const std::string stored = "---\nname: Rev\ndescription: Reads: changes\nmodel: x\n---\nYou review.\n";
  EXPECT_EQ(agent_file_for_tool(stored, AgentFileFormat::Standard, "rev"), stored);
  EXPECT_EQ(agent_file_for_tool(stored, AgentFileFormat::OpencodeForm, "rev"),
            "---\ndescription: \"Reads: changes\"\nmode: subagent\n---\nYou review.\n");
  // The name in the front matter, "Rev", wins over the asset name "rev" passed in.
  EXPECT_EQ(agent_file_for_tool(stored, AgentFileFormat::CopilotForm, "rev"),
            "---\nname: Rev\ndescription: \"Reads: changes\"\n---\nYou review.\n");
  // Without front matter the asset's name stands in for the description and the name.
  EXPECT_EQ(agent_file_for_tool("Plain.", AgentFileFormat::CopilotForm, "helper"),
            "---\nname: helper\ndescription: helper\n---\nPlain.");
}

TEST(AgentFiles, ReadBackFromAToolKeepsNameAndDescription) {
  const std::string from_tool = "---\ndescription: d\nmode: subagent\n---\nBody";
  EXPECT_EQ(agent_file_from_tool(from_tool, false, "file"), from_tool);
  // Only with the flag set is the text rebuilt: the file name fills the missing name, and the mode
  // line is dropped.
  EXPECT_EQ(agent_file_from_tool(from_tool, true, "file"), "---\nname: file\ndescription: d\n---\nBody");
  // A missing description stays missing here, unlike on the way out, where the asset name takes
  // its place.
  EXPECT_EQ(agent_file_from_tool("---\nname: n\n---\nBody", true, "file"), "---\nname: n\n---\nBody");
}

TEST(CommandFiles, GeminiTomlAndBack) {
  // The placeholder occurs twice, so replacing only the first one would fail both the search and
  // the round trip below.
  const std::string md = "---\ndescription: Fix it\n---\nFix $ARGUMENTS now, $ARGUMENTS.\n";
  EXPECT_EQ(markdown_to_gemini_command(md, false).value(), md);
  auto toml = markdown_to_gemini_command(md, true);
  ASSERT_TRUE(toml) << toml.error().to_string();
  EXPECT_NE(toml->find("{{args}} now, {{args}}."), std::string::npos) << *toml;
  EXPECT_LT(toml->find("description"), toml->find("prompt")) << *toml;
  EXPECT_EQ(gemini_command_to_markdown(*toml, true).value(), md);

  auto bare = markdown_to_gemini_command("Just do $ARGUMENTS", true);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->find("description"), std::string::npos) << *bare;
  // Without a description the result has no front matter, so the round trip gives back the bare
  // text.
  EXPECT_EQ(gemini_command_to_markdown(*bare, true).value(), "Just do $ARGUMENTS");
}

TEST(CommandFiles, GeminiTomlRefusals) {
  // With the flag off the text is passed through without being parsed, so even invalid TOML
  // succeeds.
  EXPECT_EQ(gemini_command_to_markdown("prompt = [", false).value(), "prompt = [");
  auto broken = gemini_command_to_markdown("prompt = [", true);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().chain().front(), "invalid Gemini command TOML");
  // A prompt that is not a string is reported just like a missing one.
  EXPECT_EQ(gemini_command_to_markdown("prompt = 3", true).error().to_string(), "Gemini command has no prompt");
  EXPECT_EQ(gemini_command_to_markdown("description = 'd'", true).error().to_string(),
            "Gemini command has no prompt");
  // A description of another type is ignored.
  EXPECT_EQ(gemini_command_to_markdown("description = 1\nprompt = 'p'", true).value(), "p");
}

}  // namespace
}  // namespace wendro
