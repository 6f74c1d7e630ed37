#pragma once
// Reading single members of JSON objects that callers take apart by hand (event payloads,
// mirrored memory records).

#include <optional>
#include <string>
#include <string_view>

#include "util/json/value.hpp"

namespace wendro::json {

// A copy of the member `key` (exact, case-sensitive) when `value` is an object whose member is
// a string; none for anything else (no object, no such member, another kind).
std::optional<std::string> json_string_field(const Value& value, std::string_view key);

// The same, but only a string that is not empty: an empty value reads as none.
std::optional<std::string> json_text_field(const Value& value, std::string_view key);

// A copy of the member "message", of any kind, when `value` is an object that has one.
std::optional<Value> json_message_field(const Value& value);

}  // namespace wendro::json
