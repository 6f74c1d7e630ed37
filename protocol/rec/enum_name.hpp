#pragma once
// The names of a declared plain enumeration, from its one declaration: code that stores an
// enumeration as text (a database column, a file name, a query parameter) uses these instead
// of a table of its own, so the stored names cannot drift from the JSON form.
//
//   rec::enum_name(AgentProvider::Codex)             "codex"
//   rec::enum_from_name<AgentProvider>("codex")      AgentProvider::Codex
//   rec::enum_from_name<AgentProvider>("Codex")      none: names are compared exactly

#include <optional>
#include <string_view>
#include <type_traits>

#include "protocol/rec/ops.hpp"

namespace wendro::rec {

template <class E>
const EnumDesc& describe_enum() {
  static_assert(std::is_enum_v<E>, "a declared plain enumeration (REC_ENUM)");
  return *static_cast<const EnumDesc*>(ops_of<E>().desc);
}

// The wire name the JSON form writes; empty for a value outside the declaration.
template <class E>
std::string_view enum_name(E e) {
  const EnumDesc& d = describe_enum<E>();
  const int i = d.index_of(&e);
  return i < 0 ? std::string_view() : d.values[static_cast<std::size_t>(i)].wire;
}

// The value a name stands for, as the JSON reader takes it: the wire name or one of its older
// aliases, compared exactly.
template <class E>
std::optional<E> enum_from_name(std::string_view name) {
  const EnumDesc& d = describe_enum<E>();
  const int i = d.find(name);
  if (i < 0) return std::nullopt;
  return static_cast<E>(d.values[static_cast<std::size_t>(i)].value);
}

}  // namespace wendro::rec
