/*
 * Reads a tool call's arguments out of a JSON value and turns a wrong type into an error that
 * names the key. The lookups go through member(), which folds absent and null together, so the
 * typed readers need to check only one missing case. The stricter and looser forms are built on
 * the optional ones and pass their errors on unchanged.
 */
#include "client/mcp/factory/readers.hpp"

#include "util/text/ascii.hpp"

namespace wendro::client::mcp::factory_args {

// Arguments that are not an object count as having no members, so a required key then fails with
// "is required", not a type error.
const json::Value* member(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const json::Value* v = args.find(key);
  return v && !v->is_null() ? v : nullptr;
}

Result<std::optional<std::string>> optional_text_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return failf("{} must be a string", key);
  const auto trimmed = text::trim_space(v->as_string());
  // A text of blanks, such as "  ", becomes none here, which is how require_string_arg comes to
  // refuse it.
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

Result<std::string> require_string_arg(const json::Value& args, std::string_view key) {
  auto value = optional_text_arg(args, key);
  if (!value) return std::unexpected(std::move(value.error()));
  // The outer test is for a wrong type, this inner one for an absent or blank value.
  if (!*value) return failf("{} is required", key);
  return std::move(**value);
}

Result<std::optional<std::string>> optional_raw_text_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return failf("{} must be a string", key);
  return std::optional<std::string>(v->as_string());
}

Result<std::optional<bool>> optional_flag_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<bool>();
  if (!v->is_bool()) return failf("{} must be true or false", key);
  return std::optional<bool>(v->as_bool());
}

Result<std::optional<std::vector<std::string>>> optional_text_list_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<std::vector<std::string>>();
  if (!v->is_array()) return failf("{} must be a list of strings", key);
  std::vector<std::string> out;
  for (const auto& e : v->as_array()) {
    if (!e.is_string()) return failf("{} must be a list of strings", key);
    const auto trimmed = text::trim_space(e.as_string());
    // ["a", " ", "b"] gives two entries, so positions in the result may differ from those in the
    // input.
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

Result<std::vector<std::string>> text_list_arg(const json::Value& args, std::string_view key) {
  auto list = optional_text_list_arg(args, key);
  if (!list) return std::unexpected(std::move(list.error()));
  // Only an absent or null list needs the fallback; a list of blanks is already an empty vector.
  return list->value_or(std::vector<std::string>());
}

}  // namespace wendro::client::mcp::factory_args
