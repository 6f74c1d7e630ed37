/*
 * Checks the JSON text that the writer produces, from single floats and strings up to whole trees.
 * Expected texts are fixed for the compact, pretty and canonical forms, and other tests parse what
 * was written and compare it with the source value. These round trips rely on the reader and on
 * Value equality, which tells unsigned, signed and floating numbers apart. RandomTree extends them
 * to generated trees, within the values that JSON text can carry back.
 */
#include "util/json/writer.hpp"

#include <cfloat>
#include <cstring>
#include <random>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "util/json/parser.hpp"

namespace wendro::json {
namespace {

using namespace std::string_literals;

// The power of ten of the leading digit picks the form: 1e15 and 0.00001 are still plain, while
// 1e16 and 0.000001 take an exponent, with a plus sign when it is positive. Whole numbers keep
// ".0" so that they stay floats in the text. NaN and the infinities have no JSON number and become
// null. 9007199254740993 is 2^53 + 1, which no double holds, so the literal itself already rounds
// to 9007199254740992.
TEST(JsonWriterFloats, PlainBetweenExponentsMinus5And15) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {50.0, "50.0"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-1.5e300, "-1.5e+300"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_float(out, c.value);
    EXPECT_EQ(out, c.text) << c.text;
  }
}

// Widening to double before choosing digits would write 1.1f as 1.100000023841858, so floating32
// has to work from the float itself.
TEST(JsonWriterFloats, SinglePrecisionUsesItsOwnShortestDigits) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {1.1f, "1.1"},
      {0.1f, "0.1"},
      {16777216.0f, "16777216.0"},
      {1e20f, "1e+20"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-6f, "1e-6"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) {
    Writer w;
    w.floating32(c.value);
    EXPECT_EQ(w.str(), c.text) << c.text;
  }
}

TEST(JsonWriterFloats, EveryWrittenFloatReadsBackExactly) {
  const double values[] = {0.1, 1.0 / 3, 2.0 / 3 * 1e-5, 123456789.123, 1e-5, 9.999999999999999e15, 1e21, 4.9e-324};
  for (const double d : values) {
    std::string out;
    append_json_float(out, d);
    const auto v = parse(out);
    // The kind is checked first because as_float throws on any other kind, and a whole number such
    // as 1e21 must still come back as a float.
    ASSERT_TRUE(v && v->is_float()) << out;
    EXPECT_EQ(v->as_float(), d) << out;
  }
}

TEST(JsonWriterStrings, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string raw;
    std::string written;
  };
  const Case cases[] = {
      {"a\tb\nc\x01", R"("a\tb\nc\u0001")"},
      {"\"\\", R"("\"\\")"},
      {"\b\f\r", R"("\b\f\r")"},
      {"\x1f\x0b"s + '\0', R"("\u001f\u000b\u0000")"},
      {"/\x7f\xc3\xa9\xf0\x9f\x98\x80", "\"/\x7f\xc3\xa9\xf0\x9f\x98\x80\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.raw);
    EXPECT_EQ(out, c.written);
  }
  // Escapes at every offset across the block boundaries of the scanner.
  for (std::size_t i = 0; i < 40; ++i) {
    const std::string pad(i, 'x');
    std::string out;
    // With i = 3 the newline stands at byte 3 and the two-byte character at bytes 7 and 8, so each
    // round shifts both.
    append_json_string(out, pad + "\n" + pad + "\xc3\xa9");
    EXPECT_EQ(out, "\"" + pad + "\\n" + pad + "\xc3\xa9\"");
  }
  // Long texts are escaped a piece at a time: escapes standing on and around the pieces' edges.
  for (const std::size_t gap : {1u, 7u, 4095u, 4096u, 5000u}) {
    std::string raw, written = "\"";
    for (std::size_t i = 0; i < 12'000; ++i) {
      // Escapes stand on the last byte of each run of gap bytes: 4096 puts them at indexes 4095
      // and 8191, 4095 at 4094 and 8189. A gap of 1 escapes every byte, growing 12,000 bytes to
      // 72,000.
      const bool escaped = i % gap == gap - 1;
      raw += escaped ? '\x02' : 'a';
      written += escaped ? "\\u0002" : "a";
    }
    written += '"';
    std::string out = "x";
    append_json_string(out, raw);
    EXPECT_EQ(out, "x" + written) << gap;
  }
}

// The calls name no commas or colons: the writer must place them from the nesting and from what
// came before.
TEST(JsonWriter, CompactCallsSequence) {
  Writer w;
  w.begin_object();
  w.key("type");
  w.string("x");
  w.key("n");
  w.begin_array();
  // The largest unsigned value does not fit a signed 64-bit integer, so the two integer calls need
  // separate paths.
  w.unsigned_int(std::numeric_limits<std::uint64_t>::max());
  w.signed_int(std::numeric_limits<std::int64_t>::min());
  w.null();
  w.boolean(true);
  // Raw text goes in as it stands but still counts as an element, so commas are due before and
  // after it.
  w.raw(R"({"r":1})");
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("e");
  w.begin_array();
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.str(), R"({"type":"x","n":[18446744073709551615,-9223372036854775808,null,true,{"r":1},{}],"e":[]})");
}

const char* const kNested = R"({"b":[1,{"x":null},[],{}],"a":"s","c":{"d":[true]}})";

TEST(JsonWriter, PrettyFormOneEntryPerLine) {
  const auto v = parse(kNested);
  ASSERT_TRUE(v);
  // Empty containers stay on one line, members keep their source order with "b" before "a", and no
  // newline follows the last brace.
  EXPECT_EQ(to_pretty(*v),
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": null\n"
            "    },\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"a\": \"s\",\n"
            "  \"c\": {\n"
            "    \"d\": [\n"
            "      true\n"
            "    ]\n"
            "  }\n"
            "}");
  // A buffered value written inside calls of a pretty writer takes their indentation.
  Writer w(/*pretty=*/true);
  w.begin_array();
  w.begin_object();
  w.key("a");
  // The value starts on its key's line, and its inner lines are indented from the writer's current
  // depth, so its closing brace lands at four spaces.
  w.value(*parse(R"({"b":[1]})"));
  w.key("c");
  w.value(Value(Array{}));
  w.end_object();
  w.boolean(false);
  w.end_array();
  EXPECT_EQ(w.str(),
            "[\n"
            "  {\n"
            "    \"a\": {\n"
            "      \"b\": [\n"
            "        1\n"
            "      ]\n"
            "    },\n"
            "    \"c\": []\n"
            "  },\n"
            "  false\n"
            "]");
  EXPECT_EQ(to_pretty(Value(Object{})), "{}");
  EXPECT_EQ(to_pretty(Value(Array{})), "[]");
  EXPECT_EQ(to_pretty(Value(2.5)), "2.5");
}

TEST(JsonWriter, CompactRoundTripsEveryKind) {
  const std::string text =
      R"({"u":18446744073709551615,"i":-5,"f":-0.0,"g":1e+100,"s":"a\"\\\n\u0001\u00e9","t":true,)"
      R"("n":null,"a":[[],{},[1]],"o":{"k":"v","k":"w"}})";
  const auto v = parse(text);
  ASSERT_TRUE(v);
  const std::string written = to_compact(*v);
  const auto again = parse(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *v);
  EXPECT_EQ(to_compact(*again), written);
}

// ---- canonical forms ----

TEST(JsonNormalise, SortsEveryDepthAndKeepsTheLastDuplicate) {
  auto v = parse(R"({"b":1,"a":{"z":1,"y":[{"q":1,"p":2,"q":3}]},"b":2,"B":0,"ab":0,"\u00e9":0,"z":0})");
  ASSERT_TRUE(v);
  const std::string canonical = to_canonical(*v);
  // Keys sort by their bytes: "B" (0x42) precedes "a" (0x61), "a" precedes the longer "ab", and
  // the accented letter, which starts with 0xc3, comes last. Of the two "b" members the later
  // value 2 stays, and of the two "q" members 3.
  EXPECT_EQ(canonical, "{\"B\":0,\"a\":{\"y\":[{\"p\":2,\"q\":3}],\"z\":1},\"ab\":0,\"b\":2,\"z\":0,\"\xc3\xa9\":0}");
  // to_canonical leaves its argument as it was; normalise rewrites it to the same form.
  EXPECT_EQ(v->as_object().size(), 7u);
  normalise(*v);
  EXPECT_EQ(v->as_object().size(), 6u);
  EXPECT_EQ(to_compact(*v), canonical);
}

TEST(JsonNormalise, RunsOfDuplicatesAnywhere) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  // In the second case the duplicates are interleaved, so the order in the text must still decide
  // between equal keys once sorting has brought them together. In the third, the surviving
  // duplicate holds an object that must itself be sorted.
  const Case cases[] = {
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
      {R"({"c":1,"a":1,"c":2,"a":2,"b":0})", R"({"a":2,"b":0,"c":2})"},
      {R"([{"b":1,"a":2},{"y":{"b":1,"a":1,"b":[{"d":0,"c":0}]}}])", R"([{"a":2,"b":1},{"y":{"a":1,"b":[{"c":0,"d":0}]}}])"},
      {"{}", "{}"},
      {"5", "5"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v);
    EXPECT_EQ(to_canonical(*v), c.canonical) << c.text;
    normalise(*v);
    EXPECT_EQ(to_compact(*v), c.canonical) << c.text;
  }
}

}  // namespace
}  // namespace wendro::json

namespace wendro::json {
namespace {

// Random trees written and read back: every float, integer and string must survive exactly.
class RandomTree {
 public:
  explicit RandomTree(unsigned seed) : rng_(seed) {}

  // The first six cases are leaves and the last two containers. Beyond depth 3 the draw is limited
  // to the leaves, so containers stand at depths 0 to 3 and the recursion ends at depth 4.
  Value value(int depth) {
    switch (depth > 3 ? rng_() % 6 : rng_() % 8) {
      case 0: return Value();
      case 1: return Value(rng_() % 2 == 0);
      case 2: return Value(static_cast<std::uint64_t>(rng_()));
      // Setting the top bit makes the number negative. A signed 7 and an unsigned 7 have the same
      // digits in JSON, so the reader could not restore both kinds.
      case 3: return Value(static_cast<std::int64_t>(rng_() | (std::uint64_t{1} << 63)));
      case 4: {
        double d;
        do {
          // Any 64-bit pattern may come up, subnormals included. NaN and infinity are drawn again
          // because the writer turns them into null.
          const std::uint64_t bits = rng_();
          std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d));
        return Value(d);
      }
      case 5: return Value(text());
      case 6: {
        Array a;
        for (std::size_t n = rng_() % 5; n > 0; --n) a.push_back(value(depth + 1));
        return Value(std::move(a));
      }
      default: {
        Object o;
        // Braced initialisation evaluates left to right, so the key is drawn before its value and
        // a seed gives the same tree under any compiler. Keys may repeat or be empty.
        for (std::size_t n = rng_() % 5; n > 0; --n) o.push_back(Member{text(), value(depth + 1)});
        return Value(std::move(o));
      }
    }
  }

 private:
  std::string text() {
    // Each piece is a complete UTF-8 sequence, so any joining of them stays valid UTF-8. Up to
    // eleven pieces of at most 16 bytes give strings of 0 to 176 bytes.
    static const char* const kPieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                                          "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "0123456789abcdef"};
    std::string s;
    for (std::size_t n = rng_() % 12; n > 0; --n) s += kPieces[rng_() % std::size(kPieces)];
    return s;
  }
  std::mt19937_64 rng_;
};

TEST(JsonRoundTrip, RandomTreesSurviveWritingAndReading) {
  RandomTree gen(7);
  for (int i = 0; i < 2000; ++i) {
    const Value v = gen.value(0);
    for (const std::string& text : {to_compact(v), to_pretty(v)}) {
      const auto back = parse(text);
      ASSERT_TRUE(back) << text << ": " << back.error().message;
      ASSERT_EQ(*back, v) << text;
    }
  }
}

}  // namespace
}  // namespace wendro::json
