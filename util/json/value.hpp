#pragma once
// The buffered JSON value.
//
// Objects keep every entry in document order, a repeated key kept twice: the record readers
// decide what a duplicate means, so the value never collapses them. Numbers keep the class
// the text gave them (unsigned, signed, floating point), because readers refuse by class.
// A value read from text remembers where it ends (the offset just past its last byte), so that
// a record read directly from a whole text can report where a data error stands.
//
// The payload is a hand-made tagged union rather than a std::variant: 40 bytes instead of 48,
// and construction and destruction are inline switches (a tree is built and dropped once per
// message, and the variant's out-of-line visitor was a measurable share of that).

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/json/append.hpp"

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
  Value() noexcept {}  // null
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : kind_(Kind::boolean) { u_.b = b; }
  Value(std::uint64_t u) noexcept : kind_(Kind::unsigned_int) { u_.u = u; }
  Value(std::int64_t i) noexcept : kind_(Kind::signed_int) { u_.i = i; }
  Value(double f) noexcept : kind_(Kind::floating) { u_.f = f; }
  Value(std::string s) noexcept : kind_(Kind::string) { std::construct_at(&u_.s, std::move(s)); }
  Value(std::string_view s) : kind_(Kind::string) {
    std::construct_at(&u_.s);
    detail::append_bytes(u_.s, s);
  }
  Value(const char* s) : Value(std::string_view(s)) {}
  // Defined after Member: the vectors' constructors need the complete type.
  Value(Array a) noexcept;
  Value(Object o) noexcept;

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  // Integers from int literals: non-negative values are unsigned, as when read from text.
  static Value integer(std::int64_t i);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_unsigned() const { return kind() == Kind::unsigned_int; }
  bool is_signed() const { return kind() == Kind::signed_int; }
  bool is_float() const { return kind() == Kind::floating; }
  bool is_number() const { return is_unsigned() || is_signed() || is_float(); }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Accessors; the kind must match (std::bad_variant_access otherwise).
  bool as_bool() const { return expect(Kind::boolean).u_.b; }
  std::uint64_t as_unsigned() const { return expect(Kind::unsigned_int).u_.u; }
  std::int64_t as_signed() const { return expect(Kind::signed_int).u_.i; }
  double as_float() const { return expect(Kind::floating).u_.f; }
  const std::string& as_string() const { return expect(Kind::string).u_.s; }
  std::string& as_string() { return expect(Kind::string).u_.s; }
  const Array& as_array() const { return expect(Kind::array).u_.a; }
  Array& as_array() { return expect(Kind::array).u_.a; }
  const Object& as_object() const { return expect(Kind::object).u_.o; }
  Object& as_object() { return expect(Kind::object).u_.o; }

  // First entry with this key, or null when there is none (objects only).
  const Value* find(std::string_view key) const;

  // Offset just past the last byte of this value in the text it was read from, or kNoOffset.
  // json::position_of(text, end()) gives the line and column of its last byte.
  std::uint32_t end() const { return end_; }
  void set_end(std::uint32_t end) { end_ = end; }

  // Structural equality; positions are not compared.
  bool operator==(const Value& other) const;

 private:
  union Payload {
    Payload() noexcept {}
    ~Payload() {}
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
    std::string s;
    Array a;
    Object o;
  };

  const Value& expect(Kind k) const {
    if (kind_ != k) [[unlikely]]
      throw std::bad_variant_access();
    return *this;
  }
  Value& expect(Kind k) {
    if (kind_ != k) [[unlikely]]
      throw std::bad_variant_access();
    return *this;
  }
  // Constructs the payload from other's (this holds no payload yet), copied from a const
  // Value& and moved from a Value&&; kind_ is set by the caller.
  template <class Other>
  void take_payload(Other&& other) noexcept(std::is_rvalue_reference_v<Other&&>);
  void destroy_payload() noexcept;

  Payload u_;
  Kind kind_ = Kind::null;
  std::uint32_t end_ = kNoOffset;
};

struct Member {
  std::string key;                 // escapes resolved
  Value value;
  std::uint32_t key_end = kNoOffset;  // offset just past the key's closing quote in the source text
  bool operator==(const Member& other) const { return key == other.key && value == other.value; }
};

inline Value::Value(Array a) noexcept : kind_(Kind::array) { std::construct_at(&u_.a, std::move(a)); }
inline Value::Value(Object o) noexcept : kind_(Kind::object) { std::construct_at(&u_.o, std::move(o)); }

template <class Other>
inline void Value::take_payload(Other&& other) noexcept(std::is_rvalue_reference_v<Other&&>) {
  // Forwarding `other` makes each member a const lvalue (copied) or an xvalue (moved).
  switch (other.kind_) {
    case Kind::null: break;
    case Kind::boolean: u_.b = other.u_.b; break;
    case Kind::unsigned_int: u_.u = other.u_.u; break;
    case Kind::signed_int: u_.i = other.u_.i; break;
    case Kind::floating: u_.f = other.u_.f; break;
    case Kind::string: std::construct_at(&u_.s, std::forward<Other>(other).u_.s); break;
    case Kind::array: std::construct_at(&u_.a, std::forward<Other>(other).u_.a); break;
    case Kind::object: std::construct_at(&u_.o, std::forward<Other>(other).u_.o); break;
  }
}

inline void Value::destroy_payload() noexcept {
  switch (kind_) {
    case Kind::string: std::destroy_at(&u_.s); break;
    case Kind::array: std::destroy_at(&u_.a); break;
    case Kind::object: std::destroy_at(&u_.o); break;
    default: break;
  }
}

inline Value::Value(const Value& other) : end_(other.end_) {
  take_payload(other);
  kind_ = other.kind_;
}
inline Value::Value(Value&& other) noexcept : kind_(other.kind_), end_(other.end_) { take_payload(std::move(other)); }
inline Value::~Value() { destroy_payload(); }

// Both assignments take the other value's payload before dropping this one's, so assigning
// a value from inside this one (an element of its own array) is safe.
inline Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}
inline Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  Value taken(std::move(other));
  destroy_payload();
  kind_ = taken.kind_;
  take_payload(std::move(taken));
  end_ = taken.end_;
  return *this;
}

inline bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::null: return true;
    case Kind::boolean: return u_.b == other.u_.b;
    case Kind::unsigned_int: return u_.u == other.u_.u;
    case Kind::signed_int: return u_.i == other.u_.i;
    case Kind::floating: return u_.f == other.u_.f;
    case Kind::string: return u_.s == other.u_.s;
    case Kind::array: return u_.a == other.u_.a;
    case Kind::object: return u_.o == other.u_.o;
  }
  return false;
}

inline Value Value::integer(std::int64_t i) { return i >= 0 ? Value(static_cast<std::uint64_t>(i)) : Value(i); }

inline const Value* Value::find(std::string_view key) const {
  for (const Member& m : as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

}  // namespace wendro::json
