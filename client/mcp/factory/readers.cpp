#include "client/mcp/factory/readers.hpp"

#include "util/text/ascii.hpp"

namespace wendro::client::mcp::factory_args {

const json::Value* member(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const json::Value* v = args.find(key);
  return v && !v->is_null() ? v : nullptr;
}

Result<std::optional<std::string>> text(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return failf("{} must be a string", key);
  const auto trimmed = text::trim_space(v->as_string());
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

Result<std::string> required_text(const json::Value& args, std::string_view key) {
  auto value = text(args, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return failf("{} is required", key);
  return std::move(**value);
}

Result<std::optional<std::string>> raw_text(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return failf("{} must be a string", key);
  return std::optional<std::string>(v->as_string());
}

Result<std::optional<bool>> yes_no(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<bool>();
  if (!v->is_bool()) return failf("{} must be true or false", key);
  return std::optional<bool>(v->as_bool());
}

Result<std::vector<std::string>> text_list(const json::Value& args, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* v = member(args, key);
  if (!v) return out;
  if (!v->is_array()) return failf("{} must be a list of strings", key);
  for (const auto& e : v->as_array()) {
    if (!e.is_string()) return failf("{} must be a list of strings", key);
    out.push_back(e.as_string());
  }
  return out;
}

}  // namespace wendro::client::mcp::factory_args
