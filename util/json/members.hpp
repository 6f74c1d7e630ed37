#pragma once
// Reading single members of JSON objects that callers take apart by hand (event payloads,
// mirrored memory records).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/value.hpp"

namespace wendro::json {

// A copy of the member `key` (exact, case-sensitive) when `value` is an object whose member is
// a string; none for anything else (no object, no such member, another kind).
std::optional<std::string> json_string_field(const Value& value, std::string_view key);

// The same, but only a string that is not empty: an empty value reads as none.
std::optional<std::string> json_text_field(const Value& value, std::string_view key);

// A copy of the member "message", of any kind, when `value` is an object that has one.
std::optional<Value> json_message_field(const Value& value);

// The string elements of the array members `names`, in the order of the names and then of the
// elements; a missing member, one that is not an array and elements of other kinds are passed
// over (an agent's reasoning reports its summary and content parts this way).
std::vector<std::string> read_text_lists(const Value& object, const std::vector<std::string_view>& names);

}  // namespace wendro::json
