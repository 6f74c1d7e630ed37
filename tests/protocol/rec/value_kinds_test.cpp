// Every value kind: what it accepts (checked through the written form) and its refusal texts.

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "protocol/rec/path.hpp"
#include "protocol/rec/declare.hpp"
#include "util/json/writer.hpp"

namespace wendro::rectest {
namespace {

struct Case {
  const char* key;
  const char* value;    // JSON text of the value given for `key`
  const char* outcome;  // the value as written back, or the refusal text
};

std::string outcome(const Case& c) {
  auto r = rec::read<Kinds>(parsed(fmt::format(R"({{"{}":{}}})", c.key, c.value)));
  if (!r) return r.error().message();
  // The field alone, written by its own kind (map orders and float forms as the writer gives them).
  for (const rec::FieldDesc& f : rec::describe<Kinds>().fields)
    if (f.key == c.key) return rec::to_json_erased(*f.ops, reinterpret_cast<const char*>(&*r) + f.offset);
  return "<no such field>";
}

TEST(ValueKinds, Integers) {
  const Case cases[] = {
      {"u8", "255", "255"},
      {"u8", "256", "invalid value: integer `256`, expected u8"},
      {"u8", "-1", "invalid value: integer `-1`, expected u8"},
      {"u8", "5.0", "invalid type: floating point `5.0`, expected u8"},
      {"u8", "1e2", "invalid type: floating point `100.0`, expected u8"},
      {"u8", "null", "invalid type: null, expected u8"},
      {"u8", "\"5\"", "invalid type: string \"5\", expected u8"},
      {"u16", "65535", "65535"},
      {"u16", "65536", "invalid value: integer `65536`, expected u16"},
      {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"u64", "18446744073709551615", "18446744073709551615"},
      {"u64", "18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"usize", "-3", "invalid value: integer `-3`, expected usize"},
      {"u128", "18446744073709551615", "18446744073709551615"},
      {"u128", "true", "invalid type: boolean `true`, expected u128"},
      {"i32", "-2147483648", "-2147483648"},
      {"i32", "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"i64", "-9223372036854775808", "-9223372036854775808"},
      {"i64", "18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64"},
      {"i64", "1.5", "invalid type: floating point `1.5`, expected i64"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c), c.outcome) << c.key << " " << c.value;
}

TEST(ValueKinds, FloatsTextsAndBooleans) {
  const Case cases[] = {
      {"f64", "3", "3.0"},
      {"f64", "-0", "-0.0"},
      {"f64", "1e16", "1e+16"},
      {"f64", "\"1\"", "invalid type: string \"1\", expected f64"},
      {"f32", "1.1", "1.1"},
      {"f32", "null", "invalid type: null, expected f32"},
      {"text", "\"\"", "\"\""},
      {"text", "\" a\\nb \"", "\" a\\nb \""},
      {"text", "5", "invalid type: integer `5`, expected a string"},
      {"text", "\"\\\"q\\\"\\t\"", "\"\\\"q\\\"\\t\""},
      {"text", "[]", "invalid type: sequence, expected a string"},
      {"path", "{}", "invalid type: map, expected path string"},
      {"path", "\"/tmp/x\"", "\"/tmp/x\""},
      {"flag", "true", "true"},
      {"flag", "1", "invalid type: integer `1`, expected a boolean"},
      {"flag", "\"true\"", "invalid type: string \"true\", expected a boolean"},
      {"flag", "null", "invalid type: null, expected a boolean"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c), c.outcome) << c.key << " " << c.value;
}

TEST(ValueKinds, IdentifiersInstantsDates) {
  const Case cases[] = {
      {"id", "\"67E55044-10B1-426F-9247-BB680E5FE0C8\"", "\"67e55044-10b1-426f-9247-bb680e5fe0c8\""},
      {"id", "\"{67e55044-10b1-426f-9247-bb680e5fe0c8}\"", "\"67e55044-10b1-426f-9247-bb680e5fe0c8\""},
      {"id", "\"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8\"", "\"67e55044-10b1-426f-9247-bb680e5fe0c8\""},
      {"id", "\"67e5504410b1426f9247bb680e5fe0c8\"", "\"67e55044-10b1-426f-9247-bb680e5fe0c8\""},
      {"id", "\"67e55044-10b1-426f-9247\"", "UUID parsing failed: invalid group count: expected 5, found 4"},
      {"id", "7", "invalid type: integer `7`, expected a formatted UUID string"},
      {"at", "\"2024-01-02T03:04:05+02:00\"", "\"2024-01-02T01:04:05Z\""},
      {"at", "\"2024-01-02 03:04:05.5z\"", "\"2024-01-02T03:04:05.500Z\""},
      {"at", "\"2024-01-02\"", "premature end of input"},
      {"at", "1700000000", "invalid type: integer `1700000000`, expected an RFC 3339 formatted date and time string"},
      {"day", "\"2024-02-29\"", "\"2024-02-29\""},
      {"day", "false", "invalid type: boolean `false`, expected a formatted date string"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c), c.outcome) << c.key << " " << c.value;
}

TEST(ValueKinds, Containers) {
  const Case cases[] = {
      {"list", "[1,2]", "[1,2]"},
      {"list", "null", "invalid type: null, expected a sequence"},
      {"list", "[1,\"x\",-1]", "invalid type: string \"x\", expected u32"},  // first failure wins
      {"fixed", "[1,2,3,4]", "[1,2,3,4]"},
      {"fixed", "[1,2]", "invalid length 2, expected an array of length 4"},
      {"fixed", "[1,2,3,4,5]", "invalid length 5, expected 4 elements in sequence"},
      {"pair", "[\"a\",1]", "[\"a\",1]"},
      {"pair", "[\"a\"]", "invalid length 1, expected a tuple of size 2"},
      {"pair", "{}", "invalid type: map, expected a tuple of size 2"},
      {"names", "[\"b\",\"a\",\"b\"]", "[\"a\",\"b\"]"},
      {"names", "[1]", "invalid type: integer `1`, expected a string"},
      {"by_text", "{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":2,\"b\":3}"},  // later duplicate wins
      {"by_text", "[]", "invalid type: sequence, expected a map"},
      {"by_id", "{\"67E55044-10B1-426F-9247-BB680E5FE0C8\":1}", "{\"67e55044-10b1-426f-9247-bb680e5fe0c8\":1}"},
      {"by_id", "{\"nope\":1}", "UUID parsing failed: invalid character: found `n` at 0"},
      {"by_colour", "{\"navy\":1,\"red\":2,\"dark_blue\":3}", "{\"red\":2,\"dark_blue\":3}"},
      {"by_colour", "{\"green\":1}", "unknown variant `green`, expected one of `red`, `dark_blue`, `navy`"},
      {"by_number", "{\"10\":true,\"9\":false}", "{\"9\":false,\"10\":true}"},
      {"by_number", "{\"x\":true}", "invalid value: string \"x\", expected u64"},
      {"maybe", "null", "null"},
      {"maybe", "3", "3"},
      {"patch", "null", "null"},
      {"patch", "4", "4"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c), c.outcome) << c.key << " " << c.value;
  // A patch whose key is absent is not given and is left out of the written form.
  auto k = rec::read<Kinds>(parsed("{}"));
  ASSERT_TRUE(k);
  EXPECT_FALSE(k->patch.given());
  EXPECT_EQ(rec::to_value(*k).find("patch"), nullptr);
}

TEST(ValueKinds, BytesAndAnyValues) {
  const Case cases[] = {
      {"b64", "\"AAEC\"", "\"AAEC\""},
      {"b64", "\"\"", "\"\""},
      {"b64", "[0,1]", "invalid type: sequence, expected a string"},
      {"b64", "\"AA-C\"", "Invalid symbol 45, offset 2."},
      {"b64", "\"AAE\"", "Invalid padding"},
      {"bytes", "[0,255]", "[0,255]"},
      {"bytes", "[256]", "invalid value: integer `256`, expected u8"},
      {"bytes", "\"AA==\"", "invalid type: string \"AA==\", expected a sequence"},
      {"any", "{\"b\":1,\"a\":{\"d\":1,\"c\":2,\"c\":3}}", "{\"a\":{\"c\":3,\"d\":1},\"b\":1}"},
      {"any", "null", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c), c.outcome) << c.key << " " << c.value;
}

TEST(ValueKinds, PlainEnumerations) {
  const Case cases[] = {
      {"colour", "\"dark_blue\"", "\"dark_blue\""},
      {"colour", "\"navy\"", "\"dark_blue\""},  // an older name reads, the current one is written
      {"colour", "\"Red\"", "unknown variant `Red`, expected one of `red`, `dark_blue`, `navy`"},
      {"colour", "{\"red\":null}", "\"red\""},
      {"colour", "{\"red\":{}}", "\"red\""},
      {"colour", "{\"red\":[]}", "invalid type: sequence, expected unit"},
      {"colour", "{\"blue\":[]}", "unknown variant `blue`, expected one of `red`, `dark_blue`, `navy`"},
      {"colour", "{}", "invalid value: map, expected map with a single key"},
      {"colour", "{\"red\":null,\"navy\":null}", "invalid value: map, expected map with a single key"},
      {"colour", "0", "invalid type: integer `0`, expected string or map"},
      {"colour", "null", "invalid type: null, expected string or map"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c), c.outcome) << c.key << " " << c.value;
}

}  // namespace
}  // namespace wendro::rectest
