#pragma once
// Value types whose JSON form differs from their C++ storage, so that a field's kind follows
// from its member type alone.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "util/json/value.hpp"

namespace wendro::rec {

// A three-state update field: not given (key absent), cleared (null) or set to a value.
template <class T>
struct Patch {
  enum class State : std::uint8_t { absent, cleared, set };
  State state = State::absent;
  std::optional<T> value;  // holds a value exactly when state == set

  static Patch clear() { return Patch{State::cleared, std::nullopt}; }
  static Patch of(T v) { return Patch{State::set, std::move(v)}; }
  bool given() const { return state != State::absent; }
  bool operator==(const Patch&) const = default;
};

// Bytes written as standard padded base64 text and read strictly.
struct Base64Bytes {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Base64Bytes&) const = default;
};

// Bytes written as a JSON array of integers 0..255.
struct ByteList {
  std::vector<std::uint8_t> bytes;
  bool operator==(const ByteList&) const = default;
};

// Any JSON value, held normalised (objects sorted by key, the last duplicate winning).
struct AnyJson {
  json::Value value;
  bool operator==(const AnyJson& o) const { return value == o.value; }
};

// A platform-sized unsigned count; its own type because its refusal texts say "usize".
struct Usize {
  std::size_t value = 0;
  constexpr Usize() = default;
  constexpr Usize(std::size_t v) : value(v) {}
  constexpr operator std::size_t() const { return value; }
  auto operator<=>(const Usize&) const = default;
};

}  // namespace wendro::rec
