#pragma once
// In-place edits of the JSON object columns this layer rewrites itself (schema steps, row
// repairs). Reading and writing the texts goes through util/json.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/parser.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"
#include "util/error.hpp"

namespace wendro::db {

// The first member with this key; none also when the value is not an object.
const json::Value* find_member(const json::Value& v, std::string_view key);
// The text of a text member; empty when the member is missing or not a text.
std::string text_member(const json::Value& v, std::string_view key);

// Sets (or replaces in place) a member of an object.
void set_member(json::Value& object, std::string_view key, json::Value value);
// Removes every member with this key; returns the first removed value.
std::optional<json::Value> remove_member(json::Value& object, std::string_view key);

// Why a text did not parse as JSON: the parser's message and where it stopped.
inline Error json_syntax_error(std::string_view text, const json::SyntaxError& e) {
  return Error(json::describe(text, e));
}

// Whether the text is a JSON value of this kind.
bool is_json_of(std::string_view text, json::Kind kind);
// Why the text is not a JSON value of this kind (an object or an array): the parser's message
// and where it stopped, or the kind it is instead; none when it is one.
std::optional<std::string> json_kind_fault(std::string_view text, json::Kind kind);

// A JSON array of texts; none when the text is not one.
std::optional<std::vector<std::string>> string_array(std::string_view text);
// The compact JSON array of the texts.
std::string strings_json(const std::vector<std::string>& items);

}  // namespace wendro::db
