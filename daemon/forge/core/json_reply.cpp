#include "daemon/forge/core/json_reply.hpp"

#include "daemon/forge/core/request_helpers.hpp"
#include "util/json/parser.hpp"

namespace wendro::forge {

Result<json::Value> parse_reply_json(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return fail(json::describe(body, value.error()));
  return std::move(*value);
}

std::string json_body_message(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return {};
  auto m = string_member(*value, "message");
  return m ? first_chars(*m, kForgeTextLimit) : std::string();
}

std::optional<std::string_view> string_member(const json::Value& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const json::Value* m = value.find(key);
  if (!m || !m->is_string()) return std::nullopt;
  return std::string_view(m->as_string());
}

}  // namespace wendro::forge
