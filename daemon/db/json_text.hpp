#pragma once
// A small JSON reader and compact writer over json::Value for the stored JSON columns this
// layer inspects or rewrites itself (schema steps, lenient row loads).

#include <optional>
#include <string>
#include <string_view>

#include "util/json/value.hpp"

namespace wendro::db {

// One whole JSON document; none when the text is not JSON.
std::optional<json::Value> parse_json(std::string_view text);
// Compact JSON, members in their stored order.
std::string write_json(const json::Value& v);

// Sets (or replaces in place) a member of an object.
void set_member(json::Value& object, std::string_view key, json::Value value);
// Removes every member with this key; returns the first removed value.
std::optional<json::Value> remove_member(json::Value& object, std::string_view key);

}  // namespace wendro::db
