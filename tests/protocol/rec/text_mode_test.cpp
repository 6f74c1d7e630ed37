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
  EXPECT_EQ(text_refusal<Outcome>(R"(["failed", 1])"), "invalid length 1, expected 0 elements in sequence");
  EXPECT_EQ(text_refusal<Outcome>(R"(["done","t"])"), "");
}

// The envelope of a tagged enumeration is walked in the text, so its refusals carry positions;
// the kind then reads the entries the envelope took in, as buffered content, without them.
TEST(TextMode, RefusalsInsideAKindCarryNoPosition) {
  const struct {
    const char* text;
    const char* refusal;
  } cases[] = {
      {R"({"type":"run"})", "missing field `command`"},
      {R"({"type":"run","command":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"run","command":"a","command":"b"})", "duplicate field `command`"},
      {R"({"type":"run","command":"a","codes":[1,"x"]})", "invalid type: string \"x\", expected u32"},
      // A plain enumeration inside a kind takes the buffered forms.
      {R"({"type":"run","command":"a","colour":0})", "invalid type: integer `0`, expected string or map"},
      {R"(["run"])", "invalid length 0, expected struct variant Job::Run with 3 elements"},
      {R"(["run","a",[],"red",1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["idle",1,2])", "invalid length 2, expected 0 elements in sequence"},
      {R"({"type":"run","command":"a","codes":[7]})", ""},
      // The envelope's own refusals.
      {"5", "invalid type: integer `5`, expected internally tagged enum Job at line 1 column 1"},
      {R"({"command":"a"})", "missing field `type` at line 1 column 15"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"type":"walk"})", "unknown variant `walk`, expected `idle` or `run` at line 1 column 14"},
      {R"({"type":"idle","type":"idle"})", "duplicate field `type` at line 1 column 21"},
      // A tag read from the text is a name; a position stands for a kind only in buffered content.
      {R"({"type":1,"command":"a"})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_refusal<Job>(c.text), c.refusal) << c.text;
  EXPECT_EQ(refusal<Job>(R"({"type":1,"command":"a"})"), "");

  // Held by a record read from the text: the record's refusals keep their positions.
  EXPECT_EQ(text_refusal<Shift>(R"({"id":1,"job":{"type":"run"}})"), "missing field `command`");
  EXPECT_EQ(text_refusal<Shift>(R"({"id":"x","job":{"type":"idle"}})"),
            "invalid type: string \"x\", expected u32 at line 1 column 9");
  EXPECT_EQ(text_refusal<Shift>(R"({"id":1,"job":{"type":"walk"}})"),
            "unknown variant `walk`, expected `idle` or `run` at line 1 column 28");
  // A tagged enumeration inside a kind is buffered content: its tag may be a position.
  EXPECT_EQ(text_refusal<Expr>(R"({"op":"group","items":[{"op":1,"value":3}]})"), "");
  EXPECT_EQ(text_refusal<Expr>(R"({"op":"group","items":[{"op":"leaf","value":"x"}]})"),
            "invalid type: string \"x\", expected u32");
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
