/*
 * Pins down the JSON reader: error texts and positions, number ranges and rounding, string
 * decoding, the nesting limit, and the pull interface that walks a container piece by piece.
 * Values, keys and errors carry byte offsets, which position_of and describe turn into lines and
 * columns. Reading a whole text with parse is the yardstick for the pull walks, and the standard
 * library's conversion is the one for short decimals. A pull walk has a fixed order: step over the
 * opening bracket, ask for the next member or element, read its value, repeat until there is none,
 * then call finish.
 */
#include "util/json/parser.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wendro::json {
namespace {

using namespace std::string_literals;

// A malformed text with its expected message and position. Lines count from 1, and a column is the
// number of bytes read since the last line feed, so it is 0 right after one.
struct SyntaxCase {
  std::string text;
  std::string message;
  std::uint32_t line;
  std::uint32_t column;
};

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

// Each row of the table below runs as a test of its own. The error holds only a byte offset, so
// position_of needs the text again to find the line.
TEST_P(SyntaxErrors, TextAndPosition) {
  const SyntaxCase& c = GetParam();
  const auto r = parse(c.text);
  ASSERT_FALSE(r.has_value()) << c.text;
  EXPECT_EQ(r.error().message, c.message) << c.text;
  EXPECT_EQ(position_of(c.text, r.error().offset), (Position{c.line, c.column})) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Json, SyntaxErrors,
    ::testing::Values(
        // input ends early
        SyntaxCase{"", "EOF while parsing a value", 1, 0},
        SyntaxCase{" \t", "EOF while parsing a value", 1, 2},
        SyntaxCase{"tru", "EOF while parsing a value", 1, 3},
        SyntaxCase{"-", "EOF while parsing a value", 1, 1},
        SyntaxCase{"1.", "EOF while parsing a value", 1, 2},
        SyntaxCase{"1e", "EOF while parsing a value", 1, 2},
        SyntaxCase{"1e-", "EOF while parsing a value", 1, 3},
        SyntaxCase{"[", "EOF while parsing a list", 1, 1},
        SyntaxCase{"[1", "EOF while parsing a list", 1, 2},
        SyntaxCase{"[1,", "EOF while parsing a value", 1, 3},
        SyntaxCase{"{", "EOF while parsing an object", 1, 1},
        SyntaxCase{R"({"a")", "EOF while parsing an object", 1, 4},
        SyntaxCase{R"({"a":)", "EOF while parsing a value", 1, 5},
        SyntaxCase{R"({"a":1)", "EOF while parsing an object", 1, 6},
        SyntaxCase{R"({"a":1,)", "EOF while parsing a value", 1, 7},
        SyntaxCase{R"("abc)", "EOF while parsing a string", 1, 4},
        SyntaxCase{R"({"ab)", "EOF while parsing a string", 1, 4},
        SyntaxCase{R"("\u12)", "EOF while parsing a string", 1, 5},
        SyntaxCase{R"("\)", "EOF while parsing a string", 1, 2},
        SyntaxCase{R"("\ud800)", "EOF while parsing a string", 1, 7},
        SyntaxCase{"\"\xc3", "EOF while parsing a string", 1, 2},
        // unexpected bytes
        SyntaxCase{"x", "expected value", 1, 1},
        SyntaxCase{"+1", "expected value", 1, 1},
        SyntaxCase{".5", "expected value", 1, 1},
        SyntaxCase{"[1,x]", "expected value", 1, 4},
        SyntaxCase{"nulx", "expected ident", 1, 4},
        SyntaxCase{"fals3", "expected ident", 1, 5},
        SyntaxCase{"[tRue]", "expected ident", 1, 3},
        SyntaxCase{R"({"a" 1})", "expected `:`", 1, 6},
        SyntaxCase{"[1 2]", "expected `,` or `]`", 1, 4},
        SyntaxCase{R"({"a":1 "b":2})", "expected `,` or `}`", 1, 8},
        SyntaxCase{"[1,]", "trailing comma", 1, 4},
        SyntaxCase{"[1, \n]", "trailing comma", 2, 1},
        SyntaxCase{R"({"a":1,})", "trailing comma", 1, 8},
        SyntaxCase{"{a:1}", "expected `\"`", 1, 2},
        SyntaxCase{R"({"a":1,2:3})", "expected `\"`", 1, 8},
        SyntaxCase{"[,1]", "expected value", 1, 2},
        // strings
        SyntaxCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
        SyntaxCase{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
        SyntaxCase{R"("\x")", "invalid escape", 1, 3},
        SyntaxCase{R"("\u12G4")", "invalid escape", 1, 6},
        SyntaxCase{R"("\udc00")", "lone leading surrogate in hex escape", 1, 7},
        SyntaxCase{R"("\ud800\u0041")", "lone leading surrogate in hex escape", 1, 13},
        SyntaxCase{R"("\ud800\ud800")", "lone leading surrogate in hex escape", 1, 13},
        SyntaxCase{R"("\ud800")", "unexpected end of hex escape", 1, 8},
        SyntaxCase{R"("\ud800\n")", "unexpected end of hex escape", 1, 9},
        SyntaxCase{"\"\xff\"", "invalid unicode code point", 1, 2},
        SyntaxCase{"\"ab\xc3(\"", "invalid unicode code point", 1, 5},
        SyntaxCase{"\"\xc0\xaf\"", "invalid unicode code point", 1, 2},          // overlong
        SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point", 1, 3},      // encoded surrogate
        SyntaxCase{"\"\xf4\x90\x80\x80\"", "invalid unicode code point", 1, 3},  // above U+10FFFF
        SyntaxCase{"\"0123456789abcdef\xe2\x82\"", "invalid unicode code point", 1, 20},
        // numbers
        SyntaxCase{"-a", "invalid number", 1, 2},
        SyntaxCase{"01", "invalid number", 1, 2},
        SyntaxCase{"-00", "invalid number", 1, 3},
        SyntaxCase{"1.e5", "invalid number", 1, 3},
        SyntaxCase{"1ex", "invalid number", 1, 3},
        SyntaxCase{"1e400", "number out of range", 1, 5},
        SyntaxCase{"[-1.5e400]", "number out of range", 1, 9},
        SyntaxCase{"1e99999999999999999999", "number out of range", 1, 22},
        SyntaxCase{"1" + std::string(400, '0'), "number out of range", 1, 401},
        // whole document
        SyntaxCase{"1 2", "trailing characters", 1, 3},
        SyntaxCase{"{}x", "trailing characters", 1, 3},
        SyntaxCase{"truex", "trailing characters", 1, 5},
        SyntaxCase{"[\n", "EOF while parsing a list", 2, 0},
        SyntaxCase{"\n\n  x", "expected value", 3, 3},
        SyntaxCase{"{\"a\":\n  tru", "EOF while parsing a value", 2, 5}));

TEST(JsonPositions, CalibrationPoints) {
  // The value `true` ends at column 4; the 5 of {"type":5} at column 9.
  const std::string a = "true";
  const auto v = parse(a);
  ASSERT_TRUE(v);
  EXPECT_EQ(position_suffix(a, v->end()), " at line 1 column 4");

  const std::string b = R"({"type":5})";
  const auto o = parse(b);
  ASSERT_TRUE(o);
  EXPECT_EQ(position_suffix(b, o->find("type")->end()), " at line 1 column 9");
  // describe puts the position after the message, so offset 3 on the first line reads as column 3.
  EXPECT_EQ(describe(b, SyntaxError{"x", 3}), "x at line 1 column 3");
}

TEST(JsonPositions, EveryValueAndKeyRemembersItsEnd) {
  const std::string text = "{\"a\" : [1, \"xy\", {}],\n \"b\":null }";
  const auto v = parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->end(), text.size());
  const Object& o = v->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].key_end, 4u);
  const Array& a = o[0].value.as_array();
  EXPECT_EQ(o[0].value.end(), 20u);
  EXPECT_EQ(a[0].end(), 9u);
  EXPECT_EQ(a[1].end(), 15u);
  EXPECT_EQ(a[2].end(), 19u);
  EXPECT_EQ(o[1].key_end, 26u);
  EXPECT_EQ(o[1].value.end(), 31u);
  EXPECT_EQ(position_of(text, o[1].value.end()), (Position{2, 9}));
}

// A reply with no body at all is an empty view without data; describing its error is no fault.
TEST(Parser, AnEmptyViewWithoutDataDescribesItsError) {
  // Unlike the empty string in the table above, a default string_view has a null data pointer.
  std::string_view nothing;
  auto r = parse(nothing);
  ASSERT_FALSE(r);
  EXPECT_EQ(position_of(nothing, r.error().offset), (Position{1, 0}));
  EXPECT_FALSE(describe(nothing, r.error()).empty());
}

// ---- numbers ----

TEST(JsonNumbers, IntegersByRangeAndSign) {
  struct Case {
    std::string text;
    Kind kind;
  };
  // Whole numbers become unsigned, or signed when negative, and one step past either 64-bit limit
  // they turn floating instead of failing. A fraction or an exponent makes even a whole value such
  // as 1e2 floating, and so does -0, whose sign no integer could keep.
  const Case cases[] = {
      {"0", Kind::unsigned_int},
      {"18446744073709551615", Kind::unsigned_int},
      {"18446744073709551616", Kind::floating},
      {"-1", Kind::signed_int},
      {"-9223372036854775808", Kind::signed_int},
      {"-9223372036854775809", Kind::floating},
      {"-18446744073709551616", Kind::floating},
      {"-0", Kind::floating},
      {"1.0", Kind::floating},
      {"1e2", Kind::floating},
      {"123456789012345678901234567890", Kind::floating},
  };
  for (const Case& c : cases) {
    const auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(parse("18446744073709551615")->as_unsigned(), UINT64_MAX);
  EXPECT_EQ(parse("-9223372036854775808")->as_signed(), INT64_MIN);
  EXPECT_EQ(parse("-42")->as_signed(), -42);
  EXPECT_EQ(parse("18446744073709551616")->as_float(), 18446744073709551616.0);
  // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
  const double neg_zero = parse("-0")->as_float();
  EXPECT_EQ(neg_zero, 0.0);
  EXPECT_TRUE(std::signbit(neg_zero));
}

TEST(JsonNumbers, FloatsAreCorrectlyRounded) {
  struct Case {
    std::string text;
    double value;
  };
  // A result too small for a double reads as zero, although one too large is an error. The written
  // exponent alone does not decide: 310 is beyond the range, but the 28 decimal places bring the
  // value down to 1e282, and a zero mantissa stays zero under any of these exponents.
  const Case cases[] = {
      {"0.1", 0.1},
      {"1E2", 100.0},
      {"-2.5e-3", -0.0025},
      {"9007199254740993.0", 9007199254740992.0},  // halfway, ties to even
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"4.9e-324", 4.9e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e-400", 0.0},  // underflow reads as zero
      {"0e99999999999999999999", 0.0},
      {"1e-99999999999999999999", 0.0},
      {"0.0000000000000000000000000001e310", 1e282},
  };
  for (const Case& c : cases) {
    const auto v = parse(c.text);
    // The error is touched only when the assertion fails, which is when there is one to read.
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    ASSERT_TRUE(v->is_float()) << c.text;
    EXPECT_EQ(v->as_float(), c.value) << c.text;
  }
  EXPECT_TRUE(std::signbit(parse("-1e-400")->as_float()));
}

// Decimals of few digits and small powers of ten take a shorter road than the general
// conversion; both must give the same double, bit for bit (sign of zero included), on
// either side of each limit of that road: 19 digits, a mantissa of 2^53, a power of 22,
// four exponent digits.
TEST(JsonNumbers, ShortDecimalsMatchTheGeneralConversion) {
  std::vector<std::string> texts = {
      "-0.0",  "-0e5",  "0.0e-30", "1.5",    "-1.5",   "0.000001", "1e22",   "1e23",   "1e-22",  "1e-23",
      "3.0e22", "3e-23", "9007199254740992.5", "9007199254740993.5", "900719925474099.3", "900719925474099.7",
      "1234567890123456789.0", "1234567890123456789.1", "0.1234567890123456789", "12345678901234567.89",
      "1e0022", "1e00022", "1.0e-0000", "123.456e-20", "123.456e+19", "4.35", "0.3", "2.675", "1.005",
      "-17976931348623157e-13", "5e-324"};
  // The fixed seed gives the same texts on every run. Up to 8 whole and 10 fractional digits make
  // at most 18, so these numbers can cross the mantissa and power limits, while the 19-digit limit
  // is left to the list above. The decimal point is needed: without it a text could read as an
  // integer and fail the is_float check.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 3000; ++i) {
    std::string t = rng() % 4 == 0 ? "-" : "";
    t += std::to_string(rng() % 100000000);
    t += '.';
    for (auto d = 1 + rng() % 10; d > 0; --d) t += static_cast<char>('0' + rng() % 10);
    if (rng() % 2) t += "e" + std::string(rng() % 2 ? "-" : "") + std::to_string(rng() % 30);
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    double want = 0;
    std::from_chars(t.data(), t.data() + t.size(), want);
    const auto v = parse(t);
    ASSERT_TRUE(v && v->is_float()) << t;
    // Comparing bits tells -0.0 from 0.0, which a comparison of values would not.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v->as_float()), std::bit_cast<std::uint64_t>(want)) << t;
  }
}

// ---- strings ----

TEST(JsonStrings, EscapesAndSurrogatesDecode) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9")", "A\xc3\xa9\xc3\xa9"},
      {R"("\u20ac")", "\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
      {R"("a\u0000b")", "a\0b"s},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f"},
      {R"("")", ""},
  };
  for (const Case& c : cases) {
    const auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->as_string(), c.decoded) << c.text;
  }
}

TEST(JsonStrings, SpecialBytesAtEveryOffsetOfALongRun) {
  // The plain-run scanner works in blocks; put an escape, a quote and a multi-byte character
  // at every offset across a few blocks.
  for (std::size_t i = 0; i < 40; ++i) {
    // Growing the padding from 0 to 39 bytes shifts the special piece by one byte each time, and
    // the same padding after it checks that the scan resumes properly.
    const std::string pad(i, 'x');
    for (const auto& [raw, decoded] : {std::pair<std::string, std::string>{"\\n", "\n"},
                                       {"\xc3\xa9", "\xc3\xa9"},
                                       {"\\u00e9", "\xc3\xa9"}}) {
      const std::string text = "\"" + pad + raw + pad + "\"";
      const auto v = parse(text);
      ASSERT_TRUE(v) << text;
      EXPECT_EQ(v->as_string(), pad + decoded + pad);
    }
    const std::string bad = "\"" + pad + "\x01\"";
    const auto e = parse(bad);
    ASSERT_FALSE(e);
    // The control byte stands at index i + 1, after the quote and the padding, and is counted as
    // read, hence i + 2.
    EXPECT_EQ(e.error().offset, i + 2);
    const std::string open = "\"" + pad;
    EXPECT_EQ(parse(open).error().message, "EOF while parsing a string");
  }
}

TEST(JsonStrings, KeysAreDecodedAndDuplicatesKept) {
  const auto v = parse(R"({"\u0074ype":1,"type":2,"b":3})");
  ASSERT_TRUE(v);
  const Object& o = v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].key, "type");
  EXPECT_EQ(o[1].key, "type");
  EXPECT_EQ(o[0].value.as_unsigned(), 1u);
  EXPECT_EQ(o[1].value.as_unsigned(), 2u);
  EXPECT_EQ(o[2].key, "b");
}

TEST(JsonDocument, WhiteSpaceAndNestedShapes) {
  // The blanks cover the four white space bytes of JSON, and those inside { } and [ ] must be
  // skipped before the container is seen to be empty.
  const auto v = parse(" \t\r\n{ \"a\" : [ 1 , { } , [ ] , null , true , false ] } \r\n\t ");
  ASSERT_TRUE(v);
  const Array& a = v->find("a")->as_array();
  ASSERT_EQ(a.size(), 6u);
  EXPECT_TRUE(a[1].is_object() && a[1].as_object().empty());
  EXPECT_TRUE(a[2].is_array() && a[2].as_array().empty());
  EXPECT_TRUE(a[3].is_null());
  EXPECT_TRUE(a[4].as_bool());
  EXPECT_FALSE(a[5].as_bool());
  // Form feed and vertical tab are not white space.
  EXPECT_EQ(parse("\f1").error().message, "expected value");
}

// ---- nesting ----

std::string nested(unsigned levels, bool objects) {
  std::string s;
  for (unsigned i = 0; i < levels; ++i) s += objects ? "{\"a\":" : "[";
  s += "0";
  for (unsigned i = 0; i < levels; ++i) s += objects ? "}" : "]";
  return s;
}

TEST(JsonNesting, DeepestLevelReadsOneMoreFails) {
  for (const bool objects : {false, true}) {
    EXPECT_TRUE(parse(nested(kMaxDepth, objects))) << objects;
    const std::string deeper = nested(kMaxDepth + 1, objects);
    const auto r = parse(deeper);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
    // The stop byte is the bracket that opens level 128.
    const std::uint32_t step = objects ? 5 : 1;
    // An array level takes 1 byte and an object level 5, so with 127 levels allowed the stop
    // column is 128 for arrays and 127 * 5 + 1 = 636 for objects.
    EXPECT_EQ(position_of(deeper, r.error().offset), (Position{1, kMaxDepth * step + 1}));
  }
}

TEST(JsonNesting, PullInterfaceCountsOpenLevels) {
  // A value read with 126 levels open may open one more; at 127 it may open none.
  Parser ok("[]");
  EXPECT_TRUE(ok.parse_value(kMaxDepth - 1));
  Parser scalar("5");
  // A scalar opens no level, so it still reads when all levels are in use.
  EXPECT_TRUE(scalar.parse_value(kMaxDepth));
  Parser deep("[[]]");
  // The outer bracket takes the last free level and the inner one, the second byte, is refused,
  // hence offset 2.
  const auto r = deep.parse_value(kMaxDepth - 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (SyntaxError{"recursion limit exceeded", 2}));
}

TEST(JsonNesting, MemberValueOfAWalkedObject) {
  // The walked object is level 1, so its member values may nest 126 levels more; the 127th
  // bracket (at column 16 + 127) opens level 128.
  for (const unsigned levels : {kMaxDepth - 1, kMaxDepth}) {
    const std::string text = "{\"type\":\"x\",\"a\":" + nested(levels, false) + "}";
    Parser p(text);
    // The brace stepped over here is a level the caller must report, which is why the values below
    // are read with parse_value(1).
    p.advance();
    std::string key;
    std::uint32_t key_end = 0;
    ASSERT_TRUE(p.next_member(true, key, key_end).value());
    ASSERT_TRUE(p.parse_value(1));
    ASSERT_TRUE(p.next_member(false, key, key_end).value());
    const auto v = p.parse_value(1);
    if (levels == kMaxDepth - 1) {
      EXPECT_TRUE(v);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(describe(text, v.error()), "recursion limit exceeded at line 1 column 143");
    }
  }
}

// ---- pull interface ----

TEST(JsonPull, WalksAnObjectMemberByMember) {
  const std::string text = R"( { "type" : "x", "a\n":[1, 2] , "b":{} } )";
  Parser p(text);
  p.skip_whitespace();
  ASSERT_EQ(p.peek(), '{');
  p.advance();
  std::string key;
  std::uint32_t key_end = 0;
  std::vector<std::pair<std::string, Value>> seen;
  // first tells next_member whether a comma has to come before the key. The result is an error,
  // false once the closing brace has been taken, or true with key and key_end filled and the
  // parser standing before the value, which must be read before the next call.
  for (bool first = true;; first = false) {
    const auto more = p.next_member(first, key, key_end);
    ASSERT_TRUE(more) << more.error().message;
    if (!*more) break;
    EXPECT_EQ(text[key_end - 1], '"');
    auto v = p.parse_value(1);
    ASSERT_TRUE(v);
    seen.emplace_back(key, *v);
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, "type");
  EXPECT_EQ(seen[0].second.as_string(), "x");
  EXPECT_EQ(seen[1].first, "a\n");
  EXPECT_EQ(seen[1].second.as_array().size(), 2u);
  EXPECT_EQ(seen[2].first, "b");
  // finish allows white space and then demands the end of the text, so the offset ends up at the
  // text's size.
  EXPECT_TRUE(p.finish());
  EXPECT_EQ(p.offset(), text.size());
}

TEST(JsonPull, WalksAnArrayElementByElement) {
  Parser p(R"(["k", 1, [2]] )");
  p.advance();
  std::vector<Value> seen;
  for (bool first = true;; first = false) {
    // Elements follow the same protocol as members, only without a key.
    const auto more = p.next_element(first);
    ASSERT_TRUE(more);
    if (!*more) break;
    seen.push_back(*p.parse_value(1));
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].as_string(), "k");
  EXPECT_TRUE(p.finish());
}

// Walks the top-level container of `text` with the pull interface, returning the first error.
std::string pull_error(const std::string& text) {
  Parser p(text);
  p.skip_whitespace();
  const bool object = p.peek() == '{';
  p.advance();
  std::string key;
  std::uint32_t key_end = 0;
  for (bool first = true;; first = false) {
    const auto more = object ? p.next_member(first, key, key_end) : p.next_element(first);
    if (!more) return describe(text, more.error());
    if (!*more) break;
    const auto v = p.parse_value(1);
    if (!v) return describe(text, v.error());
  }
  const auto done = p.finish();
  return done ? "" : describe(text, done.error());
}

TEST(JsonPull, ErrorsMatchTheDocumentReader) {
  // The errors arise at different steps: separators in next_member or next_element, the nested
  // [1,] in parse_value, and the trailing x in finish. Whole descriptions are compared, so the
  // positions must agree as well as the messages.
  const std::string cases[] = {
      "{", R"({"a":1 "b":2})", R"({"a":1,})", R"({"a" 1})", "{1:2}", R"({"a":1,)", R"({"a":[1,]})",
      "[", "[1 2]", "[1,]", "[1,", R"({"a":1} x)", "[1] ]", "{\"a\":\"\\q\"}",
  };
  for (const std::string& text : cases) {
    const auto whole = parse(text);
    ASSERT_FALSE(whole) << text;
    EXPECT_EQ(pull_error(text), describe(text, whole.error())) << text;
  }
  EXPECT_EQ(pull_error(R"({"a":[1,{"b":null}],"c":"d"})"), "");
}

TEST(JsonPull, ParseStringNeedsAQuote) {
  // In this raw string \t is two bytes, so the closing quote is at index 6 and the offset becomes
  // 7. The second call skips the blank and stops at x, index 8, which is reported as 9.
  Parser p(R"( "a\tb" x)");
  const auto s = p.parse_string();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "a\tb");
  EXPECT_EQ(p.offset(), 7u);
  const auto e = p.parse_string();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), (SyntaxError{"expected `\"`", 9}));
}

// The viewing readers give what the copying ones give: a view of the text where nothing needs
// decoding, the decoded text otherwise, and the same errors at the same offsets.
TEST(JsonPull, ViewsMatchTheCopyingReaders) {
  const std::string cases[] = {
      R"( { "type" : "x", "a\n":[1, 2] , "\u00e9":{} } )", R"({"a":1 "b":2})", R"({"a":1,})", R"({"a" 1})",
      "{1:2}", R"({"a)", R"({"a\q":1})", "{\"a\x01\":1}", R"({"a":1,)", R"({"a":1} x)",
  };
  for (const std::string& text : cases) {
    // Both parsers take the same steps over one text, and equal offsets after each call show that
    // they consumed the same bytes, on failure too.
    Parser copying(text), viewing(text);
    copying.advance();
    viewing.advance();
    std::string key, scratch;
    std::string_view view;
    std::uint32_t key_end = 0, view_end = 0;
    for (bool first = true;; first = false) {
      const auto a = copying.next_member(first, key, key_end);
      const auto b = viewing.next_member_view(first, scratch, view, view_end);
      ASSERT_EQ(a.has_value(), b.has_value()) << text;
      ASSERT_EQ(copying.offset(), viewing.offset()) << text;
      if (!a) {
        EXPECT_EQ(a.error(), b.error()) << text;
        break;
      }
      if (!*a) break;
      EXPECT_EQ(view, key) << text;
      EXPECT_EQ(view_end, key_end) << text;
      // A plain key such as a must be viewed in place, so its pointer lies within the text and not
      // in scratch.
      const bool inside = view.data() >= text.data() && view.data() <= text.data() + text.size();
      EXPECT_EQ(inside, key.find_first_of("\n\xc3") == std::string::npos) << text;
      // Each value has to be consumed before the next key can be asked for, and a value that fails
      // ends the walk of this text.
      if (!copying.parse_value(1) || !viewing.parse_value(1)) break;
    }
  }
  // Each literal is copied into a named string that lives through the whole pass, because the view
  // in b may point into it.
  for (const std::string text : {R"( "a\tb" x)", R"("plain")", R"("open)", "x", ""}) {
    Parser copying(text), viewing(text);
    std::string scratch;
    const auto a = copying.parse_string();
    const auto b = viewing.parse_string_view(scratch);
    ASSERT_EQ(a.has_value(), b.has_value()) << text;
    EXPECT_EQ(copying.offset(), viewing.offset()) << text;
    if (a)
      EXPECT_EQ(*a, *b) << text;
    else
      EXPECT_EQ(a.error(), b.error()) << text;
  }
}

TEST(JsonPull, ErrorsAtTheCurrentPosition) {
  Parser p("ab");
  // error_here counts the current byte as read and error_before does not, so at the start they
  // give 1 and 0.
  EXPECT_EQ(p.error_here("x").offset, 1u);
  EXPECT_EQ(p.error_before("x").offset, 0u);
  p.advance();
  p.advance();
  EXPECT_EQ(p.error_here("x").offset, 2u);  // at the end: the last byte
  EXPECT_EQ(p.peek(), -1);
}

}  // namespace
}  // namespace wendro::json
