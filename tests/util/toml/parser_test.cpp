/*
 * Feeds short TOML texts to toml::parse and checks the tree, the source spans and the errors that
 * come back. Most tests loop over a table of cases and print the case's text or name on failure,
 * so the row can be found. Texts that should parse mostly go through parsed or value_of, which
 * report a refusal and hand back a default Node; texts that should fail call toml::parse directly
 * to look at the error. Spans are byte offsets into the source, so text_of cuts them out of the
 * very string that was parsed. The tests share no state and can run in any order.
 */
#include "util/toml/parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

using namespace wendro;
using toml::Kind;
using toml::Node;
using toml::Span;

namespace {

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. After a refusal
// the caller gets a default Node and must check its kind or size before relying on it.
Node parsed(std::string_view text) {
  auto doc = toml::parse(text);
  EXPECT_TRUE(doc.has_value()) << text << "\n" << (doc ? "" : doc.error().render());
  return doc ? std::move(*doc) : Node();
}

// The value of `x` in a one-line document "x = <value>".
Node value_of(std::string_view value) {
  // The table check keeps find away from the default Node that parsed returns on a refusal. The
  // value is returned as a copy, since `doc` ends with this function.
  Node doc = parsed("x = " + std::string(value));
  const Node* x = doc.is_table() ? doc.find("x") : nullptr;
  return x ? *x : Node();
}

// The end of a span is exclusive. The result is a view into `text`, which must outlive it.
std::string_view text_of(std::string_view text, Span s) { return text.substr(s.begin, s.size()); }

}  // namespace

// The rows reach both ends of the 64-bit range. The lowest value has a magnitude one above the
// highest, so reading the digits as a positive int64 and negating afterwards would fail on it.
// Leading zeros are legal only behind a prefix: 0x000f is 15, and 0o755 is 7*64 + 5*8 + 5 = 493.
TEST(TomlParser, IntegersOfEveryForm) {
  struct Case {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"1_000", 1000},
      {"-17", -17},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", INT64_MIN},
      {"0x7FFFFFFFFFFFFFFF", 9223372036854775807},
      {"0xdead_BEEF", 0xdeadbeef},
      {"0o755", 0755},
      {"0b1101", 13},
      {"0x000f", 15},
  };
  for (const Case& c : cases) {
    Node v = value_of(c.text);
    ASSERT_TRUE(v.is_integer()) << c.text;
    EXPECT_EQ(v.as_integer(), c.want) << c.text;
  }
}

// Exact comparison is right here: the parser and the C++ literal must both round to the nearest
// double. A value too small to represent, 1e-400, reads as zero, whereas the too large 1e400 is
// refused in RefusesWhatTomlForbids.
TEST(TomlParser, FloatsOfEveryForm) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"1.0", 1.0},      {"-0.5", -0.5},           {"1e06", 1e6},
      {"5E+22", 5e22},   {"6.626e-34", 6.626e-34}, {"9_224.6_17", 9224.617},
      {"0e0", 0.0},      {"-0.0", -0.0},           {"1e-400", 0.0},
      {"inf", INFINITY}, {"-inf", -INFINITY},
  };
  for (const Case& c : cases) {
    Node v = value_of(c.text);
    ASSERT_TRUE(v.is_float()) << c.text;
    EXPECT_EQ(v.as_float(), c.want) << c.text;
  }
  // NaN equals nothing, itself included, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(value_of("nan").as_float()));
  // -0.0 == 0.0 holds, so the comparison in the loop would not notice a lost sign.
  EXPECT_TRUE(std::signbit(value_of("-0.0").as_float()));
}

// Raw literals pass their backslashes on to the parser; in ordinary ones C++ decodes a level
// first, so "\\r" is a TOML escape and "\r" a real carriage return. Where five quotes end a
// multi-line string, the first two are content and the last three close it. A line-ending
// backslash swallows the newline and all blanks and empty lines up to the next character.
TEST(TomlParser, StringsDecodeEscapesAndMultiLineRules) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"("a\tb\"c\\d\u00e9\U0001F600")", "a\tb\"c\\d\xC3\xA9\xF0\x9F\x98\x80"},
      {R"('C:\path\n')", "C:\\path\\n"},
      {"\"\"\"\nfirst\nsecond\"\"\"", "first\nsecond"},  // first newline dropped
      {"\"\"\"a \\\n    b \\\n\n  c\"\"\"", "a b c"},    // line-ending backslash
      {"\"\"\"a\\   \n  b\"\"\"", "ab"},                 // blanks before the newline
      {"\"\"\"say \"\"hi\"\"\"\"\"", "say \"\"hi\"\""},  // two quotes before the end
      {"'''\r\nx\r\ny'''", "x\ny"},                      // CRLF reads as LF
      {"\"\"\"x\\r\ny\"\"\"", "x\r\ny"},                 // an escaped CR stays
      {"'''it's'''''", "it's''"},
      {"\"\"", ""},
      {"\"tab\there\"", "tab\there"},
  };
  for (const Case& c : cases) {
    Node v = value_of(c.text);
    ASSERT_TRUE(v.is_string()) << c.text;
    EXPECT_EQ(v.as_string(), c.want) << c.text;
  }
}

// The text must come back exactly as written, including a blank or lower-case t as separator,
// while the kind follows from which parts are present. Second 60 is accepted as a leap second.
TEST(TomlParser, DateTimesKeepKindFieldsAndText) {
  struct Case {
    const char* text;
    Kind kind;
  } cases[] = {
      {"1979-05-27T07:32:00Z", Kind::offset_datetime},
      {"1979-05-27 07:32:00.999999-07:00", Kind::offset_datetime},
      {"1979-05-27t07:32:00z", Kind::offset_datetime},
      {"1979-05-27T07:32:00", Kind::local_datetime},
      {"2000-02-29", Kind::local_date},
      {"23:59:60.5", Kind::local_time},
  };
  for (const Case& c : cases) {
    Node v = value_of(c.text);
    ASSERT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(v.as_datetime().text, c.text);
  }
  // The fraction .999999 becomes 999999000 nanoseconds with 6 digits noted. The offset is kept in
  // minutes and its sign covers both parts: -(7*60 + 30) = -450.
  const toml::DateTime dt = value_of("1979-05-27 07:32:00.999999-07:30").as_datetime().fields;
  EXPECT_EQ(dt, (toml::DateTime{1979, 5, 27, 7, 32, 0, 999999000, 6, -450}));
}

// Besides being refused, each text must yield an error with a position and a copy of the whole
// source, which rendering needs to quote the line.
TEST(TomlParser, RefusesWhatTomlForbids) {
  // The table rows turn on how a table came about. In "[a.b.c]\n[a]\nb.d = 1\n[a.b]", b starts as
  // an implicit parent, which a header could still define; the dotted key b.d then adds to it, and
  // from there on [a.b] is a redefinition. The number rows sit one step past a limit, such as
  // 9223372036854775808.
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      // keys and tables
      {"duplicate key", "a = 1\na = 2"},
      {"duplicate through quoting", "a = 1\n\"a\" = 2"},
      {"table twice", "[a]\n[a]"},
      {"implicit then twice", "[a.b]\n[a]\n[a]"},
      {"header over dotted", "[a]\nb.c = 1\n[a.b]"},
      {"dotted into header table", "[a.b]\nx = 1\n[a]\nb.y = 2"},
      {"dotted into array of tables", "[[a.b]]\n[a]\nb.c = 1"},
      {"header over implicit given dotted keys", "[a.b.c]\n[a]\nb.d = 1\n[a.b]"},
      {"dotted over value", "a = 1\na.b = 2"},
      {"inline closed for dotted", "a = {}\na.b = 1"},
      {"inline closed for header", "a = {b = 1}\n[a.c]"},
      {"inline redefined by header", "a = {}\n[a]"},
      {"static array appended", "a = [1]\n[[a]]"},
      {"array of tables as table", "[[a]]\n[a]"},
      {"table as array of tables", "[a]\n[[a]]"},
      {"empty dotted segment", "a..b = 1"},
      {"leading dot", ".a = 1"},
      {"multi-line key", "\"\"\"a\"\"\" = 1"},
      {"empty header", "[]"},
      {"two pairs on a line", "a = 1 b = 2"},
      {"pair after header", "[a] b = 1"},
      {"missing value", "a ="},
      {"value on next line", "a =\n1"},
      {"key without value", "a"},
      // integers
      {"leading zero", "a = 01"},
      {"double underscore", "a = 1__0"},
      {"trailing underscore", "a = 1_"},
      {"leading underscore", "a = _1"},
      {"signed hex", "a = +0x1"},
      {"empty hex", "a = 0x"},
      {"bad binary digit", "a = 0b12"},
      {"uppercase prefix", "a = 0X1"},
      {"too large", "a = 9223372036854775808"},
      {"too small", "a = -9223372036854775809"},
      {"hex too large", "a = 0x8000000000000000"},
      // floats
      {"no fraction digits", "a = 1."},
      {"no integer part", "a = .5"},
      {"exponent without digits", "a = 1e"},
      {"dot before exponent", "a = 1.e5"},
      {"leading zero float", "a = 03.14"},
      {"underscore after dot", "a = 1._5"},
      {"float overflow", "a = 1e400"},
      {"capital inf", "a = Inf"},
      // strings
      {"unknown escape", R"(a = "\x41")"},
      {"short unicode escape", R"(a = "\u00")"},
      {"surrogate escape", R"(a = "\uD800")"},
      {"escape above unicode", R"(a = "\U00110000")"},
      {"unterminated", "a = \"abc"},
      {"newline in basic", "a = \"ab\ncd\""},
      {"control in basic", "a = \"a\x01\""},
      {"control in literal", "a = 'a\x7f'"},
      {"six closing quotes", "a = '''x''''''"},
      {"unterminated multi-line", "a = \"\"\"abc"},
      // date-times
      {"no leap day", "a = 1979-02-29"},
      {"month 13", "a = 1979-13-01"},
      {"hour 24", "a = 1979-05-27T24:00:00"},
      {"no seconds", "a = 1979-05-27T07:32"},
      {"time without seconds", "a = 07:32"},
      {"offset of a day", "a = 1979-05-27T07:32:00+24:00"},
      {"empty fraction", "a = 07:32:00."},
      {"local time with offset", "a = 07:32:00Z"},
      // arrays and inline tables
      {"array without comma", "a = [1 2]"},
      {"leading comma", "a = [,1]"},
      {"unclosed array", "a = [1, 2"},
      {"inline trailing comma", "a = {b = 1,}"},
      {"inline newline", "a = {b = 1\n}"},
      {"inline duplicate", "a = {b = 1, b = 2}"},
      // the text itself
      {"bare carriage return", "a = 1\r"},
      {"control in comment", "# a\x01\n"},
      {"invalid UTF-8", "a = \"\xC3\x28\""},
      {"overlong UTF-8", "a = \"\xC0\xAF\""},
      {"encoded surrogate", "a = \"\xED\xA0\x80\""},
  };
  for (const Case& c : cases) {
    auto doc = toml::parse(c.text);
    // ASSERT, because error() may only be called when there is no value.
    ASSERT_FALSE(doc.has_value()) << c.name;
    EXPECT_TRUE(doc.error().span.has_value()) << c.name;
    EXPECT_EQ(doc.error().source, c.text) << c.name;
  }
}

// Counterpart to the test above, which a parser refusing everything would pass. Several rows
// differ from a refused one by a single segment: after b.c = 1 under [a], the header [a.b] is an
// error but [a.b.d] is fine, as it opens a new table.
TEST(TomlParser, AcceptsTheLegalNeighboursOfThoseFaults) {
  const char* cases[] = {
      "[a.b]\n[a]",                      // an implicit table defined later
      "[a]\nb.c = 1\n[a.b.d]",           // a header below a dotted table
      "[a.b.c]\n[a]\nb.d = 1\n[a.b.e]",  // dotted keys in a header's implicit parent
      "a.b = 1\na.c = 2",                // one dotted table extended
      "[[a]]\n[a.b]\n[[a]]\n[a.b]",      // sub-tables of each element
      "a = [\n  1, # one\n  2,\n]",      // comments, newlines, trailing comma
      "a = { b.c = 1, b.d = 2 }",        // dotted keys inside an inline table
      "\"\" = 1",                        // the empty key
      "1.2 = 3",                         // a dotted key of digits
      "\xEF\xBB\xBF"
      "a = 1",                         // byte order mark
      "a = [[1, 2], ['x', {b = 1}]]",  // mixed and nested arrays
  };
  for (const char* text : cases) EXPECT_TRUE(toml::parse(text).has_value()) << text;
  // Deep but bounded nesting is fine; past the limit it is refused, not a crash.
  EXPECT_TRUE(toml::parse("a = " + std::string(100, '[') + std::string(100, ']')).has_value());
  // These brackets are never closed, so the text is invalid at any depth; what counts is that the
  // call returns an error instead of exhausting the stack.
  EXPECT_FALSE(toml::parse("a = " + std::string(100000, '[')).has_value());
}

// A table takes its place where it is first mentioned, even if only as a parent: [a.x] puts `a`
// after `b`, and the later [b.y] goes into the existing `b` without moving it.
TEST(TomlParser, EntriesStandInFileOrder) {
  Node doc = parsed("z = 1\n[b]\n[a.x]\n[b.y]\nm.n = 2\n[[c]]\n");
  std::vector<std::string> keys;
  for (const toml::Entry& e : doc.as_table()) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "b", "a", "c"}));
  const Node& b = *doc.find("b");
  // m.n belongs to [b.y], the header in force, so `b` itself holds just `y`.
  ASSERT_EQ(b.as_table().size(), 1u);
  EXPECT_EQ(b.as_table()[0].key, "y");
  EXPECT_EQ(b.find("y")->find("m")->find("n")->as_integer(), 2);
}

// What a span covers depends on how the node was written: a value its own text, a header table its
// bracketed header, a dotted or implicit table the key segment that created it. The root has the
// empty span at 0.
TEST(TomlParser, SpansCoverValuesKeysAndTables) {
  const std::string text =
      "name = \"x\"\n"
      "[srv]\n"
      "port = 9178 # comment\n"
      "list = [1, 2]\n"
      "inl = { k = true }\n"
      "a.b.c = 1\n"
      "[[peers]]\n"
      "host = 'h'\n"
      "[[peers]]\n"
      "[deep.er]\n";
  Node doc = parsed(text);
  EXPECT_EQ(doc.span(), (Span{0, 0}));
  EXPECT_EQ(text_of(text, doc.find("name")->span()), "\"x\"");
  EXPECT_EQ(text_of(text, doc.as_table()[0].key_span), "name");

  const Node& srv = *doc.find("srv");
  EXPECT_EQ(text_of(text, srv.span()), "[srv]");
  EXPECT_EQ(srv.table_form(), toml::TableForm::header);
  EXPECT_EQ(text_of(text, srv.find("port")->span()), "9178");
  EXPECT_EQ(text_of(text, srv.find("list")->span()), "[1, 2]");
  EXPECT_EQ(text_of(text, srv.find("list")->as_array()[1].span()), "2");
  const Node& inl = *srv.find("inl");
  EXPECT_EQ(text_of(text, inl.span()), "{ k = true }");
  EXPECT_TRUE(inl.is_inline_table());
  EXPECT_EQ(text_of(text, inl.as_table()[0].key_span), "k");

  // In a.b.c = 1 each segment keeps its own key span, so an error can point at one part of a
  // dotted key.
  const Node& a = *srv.find("a");
  EXPECT_EQ(a.table_form(), toml::TableForm::dotted);
  EXPECT_EQ(text_of(text, a.span()), "a");
  EXPECT_EQ(text_of(text, a.as_table()[0].key_span), "b");
  EXPECT_EQ(text_of(text, a.find("b")->as_table()[0].key_span), "c");

  // The array takes the span of its first header, and each element that of its own.
  const Node& peers = *doc.find("peers");
  EXPECT_TRUE(peers.is_array_of_tables());
  ASSERT_EQ(peers.as_array().size(), 2u);
  EXPECT_EQ(text_of(text, peers.span()), "[[peers]]");
  // Both headers read the same, so comparing text could not tell them apart; the offset of the
  // last one can.
  EXPECT_EQ(peers.as_array()[1].span().begin, text.rfind("[[peers]]"));
  EXPECT_EQ(text_of(text, peers.as_array()[0].find("host")->span()), "'h'");

  // `deep` has no header of its own. It exists only through [deep.er], so its span is that one
  // segment.
  const Node& deep = *doc.find("deep");
  EXPECT_EQ(deep.table_form(), toml::TableForm::implicit);
  EXPECT_EQ(text_of(text, deep.span()), "deep");
  EXPECT_EQ(text_of(text, deep.find("er")->span()), "[deep.er]");
}

// A duplicate is reported at its second occurrence, with the full path in the message: k.v under
// [s] is named `s.k.v` though only the last `v` is marked.
TEST(TomlParser, ErrorsPointAtTheOffendingText) {
  struct Case {
    const char* text;
    const char* points_at;
    const char* message_has;
  } cases[] = {
      {"a = 1\nb = 2\na = 3\n", "a", "duplicate key `a`"},
      {"[t]\nx = 1\n[t]\n", "[t]", "table `t` is defined twice"},
      {"[s]\nk.v = 1\nk.v = 2\n", "v", "duplicate key `s.k.v`"},
      {"port = 0x\n", "0x", "invalid number"},
      {"s = \"a\\qb\"\n", "\\q", "invalid escape sequence `\\q`"},
      {"d = 1979-02-30\n", "1979-02-30", "invalid date-time"},
      {"x = [1 2]\n", "2", "expected `,` or `]`"},
  };
  for (const Case& c : cases) {
    auto doc = toml::parse(c.text);
    ASSERT_FALSE(doc.has_value()) << c.text;
    const toml::ConfigReadError& e = doc.error();
    ASSERT_TRUE(e.span);
    const std::string_view text = c.text;
    // The last occurrence is taken as the expected place: in the first row `a` stands at 0 and 12,
    // and 12 is wanted. A new row must therefore have its offending text last.
    const std::size_t want = std::string_view(c.text).rfind(c.points_at);
    EXPECT_EQ(e.span->begin, want) << c.text;
    EXPECT_EQ(text_of(text, *e.span), c.points_at) << c.text;
    EXPECT_NE(e.message.find(c.message_has), std::string::npos) << e.message;
  }
}

// Tables past a few entries are looked up through an index; the rules must hold the same there.
TEST(TomlParser, LargeTablesKeepEveryRule) {
  // Forty keys, k0 to k39, which the rows extend with one more line. The additions repeat a key,
  // use the value k39 or k7 as a table, or, as the legal case, extend a dotted table created after
  // the forty.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {many, true},
      {many + "k3 = 1\n", false},
      {many + "k39.x = 1\n", false},
      {many + "d.x = 1\n" + "d.y = 2\n", true},
      {"[t]\n" + many + "[t.k7]\n", false},
      {"x = { " +
           [] {
             // Gives a0 to a29, each with a comma behind it, so the closing "a29 = 2 }" repeats
             // the last key without any other syntax error.
             std::string s;
             for (int i = 0; i < 30; ++i) s += "a" + std::to_string(i) + " = 1, ";
             return s;
           }() +
           "a29 = 2 }\n",
       false},
  };
  // Prints only the end of the text, where the rows differ. Each row must have at least 20 bytes,
  // or the subtraction would wrap around.
  for (const Case& c : cases) EXPECT_EQ(toml::parse(c.text).has_value(), c.ok) << c.text.substr(c.text.size() - 20);

  std::string headers;
  for (int i = 0; i < 40; ++i) headers += "[t" + std::to_string(i) + "]\nv = " + std::to_string(i) + "\n";
  // [t20.sub] must find the existing t20 and go inside it: the root stays at 40 entries and t25
  // keeps index 25, so lookup does not disturb file order.
  Node doc = parsed(headers + "[t20.sub]\n");
  ASSERT_EQ(doc.as_table().size(), 40u);
  EXPECT_EQ(doc.as_table()[25].key, "t25");
  EXPECT_EQ(doc.find("t20")->find("v")->as_integer(), 20);
  EXPECT_TRUE(doc.find("t20")->find("sub"));
  EXPECT_FALSE(toml::parse(headers + "[t33]\n").has_value());
}

// Keys are refused once they would put a value more than 256 levels below the root, counting
// header segments, dotted segments and the arrays and inline tables around them; 15,000 parts
// once overflowed the stack of every reader after the parser.
TEST(TomlParser, KeysNestedTooDeeplyAreRefusedWithAPosition) {
  // Segments are numbered from 0, so dotted(257) ends in k256, the 257th level and the first one
  // refused.
  auto dotted = [](int parts) {
    std::string key = "k0";
    for (int i = 1; i < parts; ++i) key += ".k" + std::to_string(i);
    return key;
  };
  // Levels add up across constructs. A header of 200 and a key of 57 make 257, so k56 is refused.
  // In the array row x and its 101 arrays take levels 1 to 101, the inline table 102 and k0 103,
  // which puts k154 at 257. In the last row a, its element, b and its element take 4 levels, and
  // 253 more reach 257; there the whole header is marked.
  struct Case {
    std::string text;
    bool accepted;
    std::string points_at;  // the first refused segment or header
  } cases[] = {
      {dotted(256) + " = 1\n", true, ""},
      {dotted(257) + " = 1\n", false, "k256"},
      {dotted(15000) + " = 1\n", false, "k256"},
      {"[" + dotted(255) + "]\nv = 1\n", true, ""},
      {"[" + dotted(256) + "]\nv = 1\n", false, "v"},
      {"[" + dotted(15000) + "]\n", false, "k256"},
      {"[" + dotted(200) + "]\n" + dotted(57) + " = 1\n", false, "k56"},
      {"x = [" + std::string(100, '[') + "{" + dotted(156) + " = 1}" + std::string(100, ']') + "]\n", false, "k154"},
      {"[[a]]\n[[a.b]]\n[a.b." + dotted(253) + "]\n", false, "[a.b." + dotted(253) + "]"},
  };
  for (const Case& c : cases) {
    auto doc = toml::parse(c.text);
    // Only the first 60 bytes are printed, as some keys have 15,000 parts.
    ASSERT_EQ(doc.has_value(), c.accepted) << c.text.substr(0, 60);
    if (c.accepted) continue;
    ASSERT_TRUE(doc.error().span);
    EXPECT_EQ(doc.error().message, "keys are nested too deeply");
    EXPECT_EQ(text_of(c.text, *doc.error().span), c.points_at) << c.text.substr(0, 60);
  }
}
