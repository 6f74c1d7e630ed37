/*
 * Checks that a Value keeps its kind, payload and end offset through copies, moves and
 * assignments, and how values compare and refuse the wrong accessor. samples() supplies the trees
 * that the copy, assignment and accessor tests loop over, while the other tests build small values
 * of their own. Equality leaves the end offset out, so the copy and assignment tests compare end()
 * separately.
 */
#include "util/json/value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "util/json/parser.hpp"

namespace wendro::json {
namespace {

// One value of every kind, the containers nested and holding strings too long to be stored
// inline, each with an end offset so that copies can be seen to carry it.
std::vector<Value> samples() {
  // The last text repeats the key "a" and has an empty key, so copies must carry duplicate members
  // and not just one per key.
  std::vector<Value> v = {
      Value(),
      Value(true),
      Value(std::uint64_t{7}),
      Value(std::int64_t{-7}),
      Value(2.5),
      Value("short"),
      Value(std::string(100, 'x')),
      *parse(R"([1,"a string longer than sixteen bytes",[null,{"k":[true]}]])"),
      *parse(R"({"a":{"b":["a string longer than sixteen bytes",-1]},"a":2.5,"":""})"),
  };
  // The nine samples get the ends 10 to 18, all different, so an end taken from the wrong value
  // shows.
  for (std::size_t i = 0; i < v.size(); ++i) v[i].set_end(static_cast<std::uint32_t>(10 + i));
  return v;
}

TEST(JsonValue, CopiesAndMovesKeepKindPayloadAndEnd) {
  for (const Value& original : samples()) {
    const Value copy(original);
    EXPECT_EQ(copy, original);
    EXPECT_EQ(copy.kind(), original.kind());
    EXPECT_EQ(copy.end(), original.end());
    // Moving from a throwaway copy leaves the original whole for the comparisons that follow.
    Value source(original);
    const Value moved(std::move(source));
    EXPECT_EQ(moved, original);
    EXPECT_EQ(moved.end(), original.end());
  }
}

// Every kind assigned over every kind, by copy and by move: the old payload is released
// (the sanitizer build sees a leak or a double free) and the new one taken whole.
TEST(JsonValue, AssignmentOverEveryKind) {
  const std::vector<Value> all = samples();
  for (const Value& from : all) {
    for (const Value& to : all) {
      Value by_copy(to);
      by_copy = from;
      EXPECT_EQ(by_copy, from);
      EXPECT_EQ(by_copy.end(), from.end());
      Value by_move(to);
      Value source(from);
      by_move = std::move(source);
      EXPECT_EQ(by_move, from);
      EXPECT_EQ(by_move.end(), from.end());
    }
  }
}

// The source of each assignment lies inside the target or is the target, so an assignment that
// frees the old tree before taking the new payload would read freed memory. The expected values
// are held apart from v and outlive the change.
TEST(JsonValue, AssigningFromInsideItselfOrToItself) {
  const Value text = *parse(R"([{"k":["a string longer than sixteen bytes"]},2])");
  const Value inner = text.as_array()[0];
  {
    Value v = text;
    v = v.as_array()[0];
    EXPECT_EQ(v, inner);
  }
  {
    Value v = text;
    v = std::move(v.as_array()[0]);
    EXPECT_EQ(v, inner);
  }
  {
    Value v = text;
    v = std::move(v.as_array()[0].as_object()[0].value);
    EXPECT_EQ(v, *parse(R"(["a string longer than sixteen bytes"])"));
  }
  {
    Value v = text;
    Value& alias = v;
    // Going through a reference makes both sides the same object without spelling v = v. The
    // self-move below must leave the value intact too, which is more than the standard library
    // promises for its own types in general.
    v = alias;
    EXPECT_EQ(v, text);
    v = std::move(alias);
    EXPECT_EQ(v, text);
  }
}

// Numbers of different kinds differ even when equal in value, and member order and duplicates
// count. The spaced text gives other end offsets yet compares equal, and floats compare as
// numbers, so 0.0 equals -0.0.
TEST(JsonValue, EqualityComparesKindThenPayloadNotEnd) {
  struct Case {
    Value a, b;
    bool equal;
  };
  const Case cases[] = {
      {Value(std::uint64_t{1}), Value(std::int64_t{1}), false},
      {Value(std::uint64_t{1}), Value(1.0), false},
      {Value(false), Value(), false},
      {Value(std::uint64_t{0}), Value(false), false},
      {Value(""), Value(), false},
      {Value(Array{}), Value(Object{}), false},
      {*parse(R"({"a":1,"b":2})"), *parse(R"({"b":2,"a":1})"), false},
      {*parse(R"({"a":1,"a":1})"), *parse(R"({"a":1})"), false},
      {*parse(R"({"a":[1,"x"]})"), *parse(R"( { "a" : [ 1 , "x" ] } )"), true},
      {Value(0.0), Value(-0.0), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << static_cast<int>(c.a.kind()) << " " << static_cast<int>(c.b.kind());
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(JsonValue, AccessorOfAnotherKindThrows) {
  for (const Value& v : samples()) {
    EXPECT_EQ(v.is_string(), v.kind() == Kind::string);
    if (!v.is_bool()) {
      EXPECT_THROW((void)v.as_bool(), std::bad_variant_access);
    }
    if (!v.is_unsigned()) {
      EXPECT_THROW((void)v.as_unsigned(), std::bad_variant_access);
    }
    if (!v.is_string()) {
      EXPECT_THROW((void)v.as_string(), std::bad_variant_access);
    }
    if (!v.is_array()) {
      EXPECT_THROW((void)v.as_array(), std::bad_variant_access);
    }
    // Looking up a key in a value that is not an object throws rather than reporting the key as
    // missing.
    if (!v.is_object()) {
      EXPECT_THROW((void)v.find("a"), std::bad_variant_access);
    }
  }
}

}  // namespace
}  // namespace wendro::json
