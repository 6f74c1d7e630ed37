/*
 * Looks members up in an already parsed JSON value and returns owned copies, turning a wrong shape
 * into an empty result instead of an error.
 */
#include "util/json/members.hpp"

namespace wendro::json {

std::optional<std::string> json_string_field(const Value& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const Value* member = value.find(key);
  if (!member || !member->is_string()) return std::nullopt;
  return member->as_string();
}

std::optional<std::string> json_text_field(const Value& value, std::string_view key) {
  auto text = json_string_field(value, key);
  // The shape checks are done by now, so this drops "" alone; " " is still returned.
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<Value> json_message_field(const Value& value) {
  if (!value.is_object()) return std::nullopt;
  const Value* member = value.find("message");
  if (!member) return std::nullopt;
  // A null member still fills the optional, so {"message":null} stays distinct from {}.
  return *member;
}

std::vector<std::string> read_text_lists(const Value& object, const std::vector<std::string_view>& names) {
  std::vector<std::string> texts;
  if (!object.is_object()) return texts;
  for (std::string_view name : names) {
    const Value* list = object.find(name);
    if (!list || !list->is_array()) continue;
    // Empty strings are kept here, and a name listed twice adds its strings twice.
    for (const Value& e : list->as_array())
      if (e.is_string()) texts.push_back(e.as_string());
  }
  return texts;
}

}  // namespace wendro::json
