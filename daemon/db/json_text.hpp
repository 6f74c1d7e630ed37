#pragma once
// In-place edits of the JSON object columns this layer rewrites itself (schema steps, row
// repairs). Reading and writing the texts goes through util/json.

#include <optional>
#include <string_view>

#include "util/json/parser.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"

namespace wendro::db {

// Sets (or replaces in place) a member of an object.
void set_member(json::Value& object, std::string_view key, json::Value value);
// Removes every member with this key; returns the first removed value.
std::optional<json::Value> remove_member(json::Value& object, std::string_view key);

}  // namespace wendro::db
