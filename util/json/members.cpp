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
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<Value> json_message_field(const Value& value) {
  if (!value.is_object()) return std::nullopt;
  const Value* member = value.find("message");
  if (!member) return std::nullopt;
  return *member;
}

}  // namespace wendro::json
