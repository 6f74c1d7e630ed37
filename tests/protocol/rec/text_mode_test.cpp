// A record read directly from a whole text: every refusal carries its position, and the few
// rules that differ from buffered reading.

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace wendro::rectest {
namespace {

template <class T>
std::string text_refusal(std::string_view text) {
  auto r = rec::read_text<T>(text);
  return r ? std::string() : r.error().message();
}

TEST(TextMode, RefusalsCarryThePositionOfTheFailingNode) {
  const struct {
    const char* text;
    const char* refusal;
  } cases[] = {
      {R"({"id":"x"})", "invalid type: string \"x\", expected u32 at line 1 column 9"},
      {"{\n  \"id\": 1,\n  \"id\": 2\n}", "duplicate field `id` at line 3 column 6"},
      {R"({"note":null})", "missing field `id` at line 1 column 13"},
      {R"([1,null])", "invalid length 4, expected struct Probe with 5 elements at line 1 column 8"},
      // Surplus elements: the position of the first one, and "trailing characters".
      {R"([1,null,true,null,null, 7])", "trailing characters at line 1 column 25"},
      {R"({"id":1} x)", "trailing characters at line 1 column 10"},
      {R"({"id":1)", "EOF while parsing an object at line 1 column 7"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_refusal<Probe>(c.text), c.refusal) << c.text;
}

TEST(TextMode, SyntaxErrorsWinOverEarlierDataErrors) {
  EXPECT_EQ(text_refusal<Probe>(R"({"id":"x","note":tru})"), "expected ident at line 1 column 21");
}

TEST(TextMode, PlainEnumerationsAndTheirOneEntryObject) {
  EXPECT_EQ(text_refusal<Kinds>(R"({"colour":0})"), "invalid type: integer `0`, expected enum Colour at line 1 column 11");
  EXPECT_EQ(text_refusal<Kinds>(R"({"colour":{"red":null}})"), "");
  EXPECT_EQ(text_refusal<Kinds>(R"({"colour":{"red":{}}})"), "invalid type: map, expected unit at line 1 column 19");
}

TEST(TextMode, MapKeysThatDoNotReadPointAtTheKey) {
  const struct {
    const char* text;
    const char* refusal;
  } cases[] = {
      {R"({"by_number":{"x":true}})", "invalid value: expected key to be a number in quotes at line 1 column 17"},
      {R"({"by_id":{"x":1}})", "UUID parsing failed: invalid character: found `x` at 0 at line 1 column 13"},
      {R"({"by_colour":{"red":1,"blue":2}})",
       "unknown variant `blue`, expected one of `red`, `dark_blue`, `navy` at line 1 column 28"},
      // A value that does not read still points at the value.
      {R"({"by_text":{"k":"v"}})", "invalid type: string \"v\", expected u32 at line 1 column 19"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_refusal<Kinds>(c.text), c.refusal) << c.text;
}

TEST(TextMode, TaggedUnitVariantWithSurplusElements) {
  EXPECT_EQ(text_refusal<Outcome>(R"(["failed", 1])"), "trailing characters at line 1 column 12");
  EXPECT_EQ(text_refusal<Outcome>(R"(["done","t"])"), "");
}

TEST(ConfigurationMode, KeyPathAndSurplusElements) {
  rec::ReadCtx ctx;
  ctx.source = rec::Source::toml;
  auto r = rec::read_with<Reply>(parsed(R"({"id":1,"result":"done","text":5})"), ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(ctx.key_path, (std::vector<std::string>{"text"}));
  rec::ReadCtx nested;
  nested.source = rec::Source::toml;
  ASSERT_FALSE(rec::read_with<Kinds>(parsed(R"({"list":[1,"x"]})"), nested));
  EXPECT_EQ(nested.key_path, (std::vector<std::string>{"list"}));
  rec::ReadCtx surplus;
  surplus.source = rec::Source::toml;
  EXPECT_TRUE(rec::read_with<Loose>(parsed(R"(["a",1,2,3])"), surplus));  // left-over elements are not read
}

}  // namespace
}  // namespace wendro::rectest
