// Reading declared records from TOML: value forms, refusal texts, spans and key paths.

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace wendro::tomltest {
namespace {

struct Case {
  const char* text;
  Refusal expected;  // all empty when the text reads
};

void run(std::initializer_list<Case> cases, rec::TomlReadOptions options = {}) {
  for (const Case& c : cases) EXPECT_EQ(refusal<Outer>(c.text, options), c.expected) << c.text;
}

TEST(TomlRead, IntegerWidthsAndKinds) {
  run({
      {"small = 255\nport = 65535\nmid = 4294967295\nbig = 9223372036854775807\nstamp = -9223372036854775808", {}},
      {"small = 256", {"invalid value: integer `256`, expected u8", "256", "small"}},
      {"port = 65536", {"invalid value: integer `65536`, expected u16", "65536", "port"}},
      {"port = -1", {"invalid value: integer `-1`, expected u16", "-1", "port"}},
      {"mid = 4294967296", {"invalid value: integer `4294967296`, expected u32", "4294967296", "mid"}},
      {"big = -1", {"invalid value: integer `-1`, expected u64", "-1", "big"}},
      // Floats are never taken for integers, not even whole ones; digits in a string neither.
      {"port = 9178.0", {"invalid type: floating point `9178.0`, expected u16", "9178.0", "port"}},
      {"port = \"9178\"", {"invalid type: string \"9178\", expected u16", "\"9178\"", "port"}},
      {"stamp = 1979-05-27T07:32:00Z", {"invalid type: map, expected i64", "1979-05-27T07:32:00Z", "stamp"}},
      {"flag = 1", {"invalid type: integer `1`, expected a boolean", "1", "flag"}},
      {"flag = \"true\"", {"invalid type: string \"true\", expected a boolean", "\"true\"", "flag"}},
      {"tags = \"one\"", {"invalid type: string \"one\", expected a sequence", "\"one\"", "tags"}},
      {"tags = [\"a\", 2]", {"invalid type: integer `2`, expected a string", "2", "tags"}},
      // The first refusal in file order ends the read.
      {"port = -1\nsmall = 256", {"invalid value: integer `-1`, expected u16", "-1", "port"}},
      {"small = 256\nport = -1", {"invalid value: integer `256`, expected u8", "256", "small"}},
  });
}

TEST(TomlRead, IdentifierForms) {
  const auto id_of = [](std::string_view value) -> std::optional<Uuid> {
    auto r = rec::read_toml_text<Outer>("id = " + std::string(value));
    if (!r) return std::nullopt;
    return r->id;
  };
  const Uuid expected = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  for (const char* form : {"\"67e55044-10b1-426f-9247-bb680e5fe0c8\"", "\"67E55044-10B1-426F-9247-BB680E5FE0C8\"",
                           "\"67e5504410b1426f9247bb680e5fe0c8\"", "\"{67e55044-10b1-426f-9247-bb680e5fe0c8}\"",
                           "\"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8\"",
                           "[0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8]",
                           // elements past the sixteenth are not read
                           "[0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8, "
                           "\"x\"]"})
    EXPECT_EQ(id_of(form), expected) << form;
  EXPECT_EQ(id_of("\"00000000-0000-0000-0000-000000000000\""), Uuid());

  run({
      {"id = \"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8\"",
       {"UUID parsing failed: invalid character: found `U` at 0", "\"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8\"",
        "id"}},
      {"id = \"67e5504410b1426f9247bb680e5fe0c\"",
       {"UUID parsing failed: invalid length: found 31", "\"67e5504410b1426f9247bb680e5fe0c\"", "id"}},
      {"id = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]",
       {"invalid length 15, expected a formatted UUID string", "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]",
        "id"}},
      {"id = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 256]",
       {"invalid value: integer `256`, expected u8", "256", "id"}},
      {"id = 5", {"invalid type: integer `5`, expected a formatted UUID string", "5", "id"}},
  });
}

TEST(TomlRead, ChoiceForms) {
  const auto color_of = [](std::string_view value) {
    auto r = rec::read_toml_text<Outer>("color = " + std::string(value));
    return r ? std::optional<Color>(r->color) : std::nullopt;
  };
  EXPECT_EQ(color_of("\"dark_blue\""), Color::dark_blue);
  EXPECT_EQ(color_of("{ dark_blue = {} }"), Color::dark_blue);
  EXPECT_EQ(color_of("{ dark_blue = [] }"), Color::dark_blue);
  EXPECT_EQ(rec::read_toml_text<Outer>("[color.dark_blue]\n")->color, Color::dark_blue);

  run({
      {"color = \"Red\"", {"unknown variant `Red`, expected `red` or `dark_blue`", "\"Red\"", "color"}},
      {"color = { blue = {} }", {"unknown variant `blue`, expected `red` or `dark_blue`", "blue", "color"}},
      {"color = {}", {"wanted exactly 1 element, found 0 elements", "{}", "color"}},
      {"color = { red = {}, dark_blue = {} }",
       {"wanted exactly 1 element, more than 1 element", "{ red = {}, dark_blue = {} }", "color"}},
      {"color = { red = { a = 1 } }", {"expected empty table", "{ a = 1 }", "color"}},
      {"color = { red = [1] }", {"expected empty array", "[1]", "color"}},
      {"color = { red = 1 }", {"expected table, found integer", "1", "color"}},
      {"color = { red = \"x\" }", {"expected table, found string", "\"x\"", "color"}},
      {"color = { red = 1979-05-27 }", {"expected table, found datetime", "1979-05-27", "color"}},
      {"color = 3", {"wanted string or table", "3", "color"}},
      {"color = [\"red\"]", {"wanted string or table", "[\"red\"]", "color"}},
      {"color = 07:32:00", {"wanted string or table", "07:32:00", "color"}},
  });
}

TEST(TomlRead, RecordFormsAndPositions) {
  auto r = rec::read_toml_text<Outer>("inner = [\"a\"]\nitems = [[\"b\", 8, \"n\", \"surplus\", 9]]");
  ASSERT_TRUE(r) << r.error().render();
  EXPECT_EQ(r->inner, (Inner{"a", 7, std::nullopt}));
  EXPECT_EQ(r->items, (std::vector<Inner>{{"b", 8, "n"}}));
  // An inline table reads like a table; a date-time reads as a table of no known key.
  EXPECT_EQ(rec::read_toml_text<Outer>("inner = { name = \"a\", port = 1 }")->inner, (Inner{"a", 1, std::nullopt}));

  run({
      {"inner = []", {"invalid length 0, expected struct Inner with 3 elements", "[]", "inner"}},
      {"[inner]\nport = 1\n", {"missing field `name`", "[inner]", "inner"}},
      {"inner = { port = 1 }", {"missing field `name`", "{ port = 1 }", "inner"}},
      {"inner = 1979-05-27T07:32:00Z", {"missing field `name`", "1979-05-27T07:32:00Z", "inner"}},
      {"inner = \"a\"", {"invalid type: string \"a\", expected struct Inner", "\"a\"", "inner"}},
      {"[inner]\nname = \"a\"\nport = \"x\"\n", {"invalid type: string \"x\", expected u16", "\"x\"", "inner.port"}},
      // A list adds no index: the failing element's value and the list's key.
      {"[[items]]\nname = \"a\"\n[[items]]\nname = \"b\"\n[[items]]\nname = \"c\"\nport = 70000\n",
       {"invalid value: integer `70000`, expected u16", "70000", "items.port"}},
      {"[[items]]\nport = 1\n", {"missing field `name`", "[[items]]", "items"}},
      {"items = { name = \"a\" }", {"invalid type: map, expected a sequence", "{ name = \"a\" }", "items"}},
  });
}

TEST(TomlRead, UnknownKeysAreSkippedAtEveryLevel) {
  auto r = rec::read_toml_text<Outer>(
      "Port = 1\nunknown = [1, \"x\", { a = [] }]\n[[blocks]]\nx = 1\n[inner]\nname = \"a\"\nextra = 2\n"
      "[inner.deeper]\nk = 1979-05-27\n[[items]]\nname = \"b\"\n[items.sub]\nz = 1\n[somewhere.else]\nq = 1\n");
  ASSERT_TRUE(r) << r.error().render();
  EXPECT_EQ(r->port, 9178);
  EXPECT_EQ(r->inner, (Inner{"a", 7, std::nullopt}));
  EXPECT_EQ(r->items.size(), 1u);
}

TEST(TomlRead, AliasesAndDuplicates) {
  EXPECT_EQ(rec::read_toml_text<Outer>("old_args = [\"-v\"]")->args, (std::vector<std::string>{"-v"}));
  // The top level has no span of its own: no position, the current name.
  run({
      {"args = []\nold_args = []", {"duplicate field `args`", "", ""}},
      {"old_args = []\nargs = []", {"duplicate field `args`", "", ""}},
  });
}

TEST(TomlRead, TablesOfEntries) {
  auto r = rec::read_toml_text<Outer>(
      "[zones]\n\"67E55044-10B1-426F-9247-BB680E5FE0C8\" = \"00000000-0000-0000-0000-000000000001\"\n"
      "\"67e5504410b1426f9247bb680e5fe0c8\" = \"00000000-0000-0000-0000-000000000002\"\n[env]\n");
  ASSERT_TRUE(r) << r.error().render();
  ASSERT_EQ(r->zones.size(), 1u);  // one identifier in two spellings: the later entry wins
  EXPECT_EQ(r->zones.begin()->second, *Uuid::parse("00000000-0000-0000-0000-000000000002"));
  EXPECT_TRUE(r->env.empty());
  // A date-time where a table of text is expected gives the marker's entry.
  EXPECT_EQ(rec::read_toml_text<Outer>("env = 1979-05-27")->env,
            (std::map<std::string, std::string>{{"$__toml_private_datetime", "1979-05-27"}}));

  run({
      {"[env]\nPATH = 1\n", {"invalid type: integer `1`, expected a string", "1", "env.PATH"}},
      {"env = [\"a\"]", {"invalid type: sequence, expected a map", "[\"a\"]", "env"}},
      // A key that is no identifier points at the key and stays out of the path.
      {"[zones]\nhome = \"00000000-0000-0000-0000-000000000001\"\n",
       {"UUID parsing failed: invalid character: found `h` at 0", "home", "zones"}},
      {"[zones]\n\"00000000-0000-0000-0000-000000000001\" = \"x\"\n",
       {"UUID parsing failed: invalid character: found `x` at 0", "\"x\"", "zones.00000000-0000-0000-0000-000000000001"}},
  });
}

TEST(TomlRead, StrictRecordsAndStrictMode) {
  EXPECT_EQ(refusal<Rule>("path = \"a\"\nlevel = 2"), Refusal{});
  EXPECT_EQ(refusal<Rule>("path = \"a\"\nLevel = 2"),
            (Refusal{"unknown field `Level`, expected `path` or `level`", "Level", ""}));
  // The strict mode refuses unknown keys of every record.
  run({{"[inner]\nname = \"a\"\nextra = 1\n",
        {"unknown field `extra`, expected one of `name`, `port`, `note`", "extra", "inner"}},
       {"inner = 1979-05-27",
        {"unknown field `$__toml_private_datetime`, expected one of `name`, `port`, `note`", "1979-05-27", "inner"}}},
      {.deny_unknown = true});
}

TEST(TomlRead, SyntaxErrorsAreTheParsers) {
  auto r = rec::read_toml_text<Outer>("port = 1\nport = 2\n");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().source.empty());
  EXPECT_TRUE(r.error().span.has_value());
}

}  // namespace
}  // namespace wendro::tomltest
