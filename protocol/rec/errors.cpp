/*
 * Composes the wording of refusals as plain strings, without recording them or knowing their
 * position. The functions that take a JSON value describe it through `found_text` and pass the
 * result to their `_found` forms, so both share one wording. The unknown-name texts get their list
 * of choices from `name_list`. No state is kept between calls.
 */
#include "protocol/rec/errors.hpp"

#include <fmt/format.h>

#include "util/json/text_forms.hpp"

namespace wendro::rec {

// Scalars are shown with their content, arrays and objects by kind only, so a large container
// cannot swell the message.
std::string found_text(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::null: return "null";
    case json::Kind::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case json::Kind::unsigned_int: return fmt::format("integer `{}`", v.as_unsigned());
    case json::Kind::signed_int: return fmt::format("integer `{}`", v.as_signed());
    case json::Kind::floating: return fmt::format("floating point `{}`", json::debug_float(v.as_float()));
    case json::Kind::string: return "string " + json::debug_string(v.as_string());
    case json::Kind::array: return "sequence";
    case json::Kind::object: return "map";
  }
  // The switch has no default, so this return covers a kind outside the listed ones.
  return "map";
}

// One and two names have forms of their own; three or more are joined by commas. An empty list
// would leave a bare "one of ", so the callers below handle that case first.
std::string name_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string invalid_type(const json::Value& found, std::string_view expected) {
  return invalid_type_found(found_text(found), expected);
}
std::string invalid_type_found(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(const json::Value& found, std::string_view expected) {
  return invalid_value_found(found_text(found), expected);
}
std::string invalid_value_found(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string unknown_field(std::string_view key, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, name_list(names));
}
// For "c" with the names "a" and "b" the text is "unknown variant `c`, expected `a` or `b`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, name_list(names));
}
std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", n);
}

}  // namespace wendro::rec
