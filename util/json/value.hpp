#pragma once
// The buffered JSON value.
//
// Objects keep every entry in document order, a repeated key kept twice: the record readers
// decide what a duplicate means, so the value never collapses them. Numbers keep the class
// the text gave them (unsigned, signed, floating point), because readers refuse by class.
// A value read from text remembers where it ends (the offset just past its last byte), so that
// a record read directly from a whole text can report where a data error stands.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wendro::json {

enum class Kind : std::uint8_t { null, boolean, unsigned_int, signed_int, floating, string, array, object };

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

// Offset value meaning "built in memory, not read from text".
inline constexpr std::uint32_t kNoOffset = std::numeric_limits<std::uint32_t>::max();

class Value {
 public:
  // Defined after Member: the variant's constructors need the complete type (clang checks this
  // where they stand).
  Value();  // null
  Value(std::nullptr_t);
  Value(bool b);
  Value(std::uint64_t u);
  Value(std::int64_t i);
  Value(double f);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  // Integers from int literals: non-negative values are unsigned, as when read from text.
  static Value integer(std::int64_t i);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_unsigned() const { return kind() == Kind::unsigned_int; }
  bool is_signed() const { return kind() == Kind::signed_int; }
  bool is_float() const { return kind() == Kind::floating; }
  bool is_number() const { return is_unsigned() || is_signed() || is_float(); }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Accessors; the kind must match.
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // First entry with this key, or null when there is none (objects only).
  const Value* find(std::string_view key) const;

  // Offset just past the last byte of this value in the text it was read from, or kNoOffset.
  // json::position_of(text, end()) gives the line and column of its last byte.
  std::uint32_t end() const { return end_; }
  void set_end(std::uint32_t end) { end_ = end; }

  // Structural equality; positions are not compared.
  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
  std::uint32_t end_ = kNoOffset;
};

struct Member {
  std::string key;                 // escapes resolved
  Value value;
  std::uint32_t key_end = kNoOffset;  // offset just past the key's closing quote in the source text
  bool operator==(const Member& other) const { return key == other.key && value == other.value; }
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(std::uint64_t u) : v_(u) {}
inline Value::Value(std::int64_t i) : v_(i) {}
inline Value::Value(double f) : v_(f) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}
inline bool Value::operator==(const Value& other) const { return v_ == other.v_; }
inline Value Value::integer(std::int64_t i) { return i >= 0 ? Value(static_cast<std::uint64_t>(i)) : Value(i); }

inline const Value* Value::find(std::string_view key) const {
  for (const Member& m : as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

}  // namespace wendro::json
