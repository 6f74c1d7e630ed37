#pragma once
// The refusal texts of the readers, composed in one place.

#include <span>
#include <string>
#include <string_view>

#include "util/json/value.hpp"

namespace wendro::rec {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"a\"",
// "sequence", "map".
std::string found_text(const json::Value& v);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

std::string invalid_type(const json::Value& found, std::string_view expected);
// With a found text already composed ("sequence", "map").
std::string invalid_type_found(std::string_view found, std::string_view expected);
std::string invalid_value(const json::Value& found, std::string_view expected);
std::string invalid_value_found(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> names);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "<n> elements in sequence" / "1 element in sequence".
std::string elements_in_sequence(std::size_t n);

}  // namespace wendro::rec
