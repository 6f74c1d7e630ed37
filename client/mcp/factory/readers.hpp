#pragma once
// The factory tools' argument readers: a member that is absent and one that is null are alike;
// texts are trimmed and a blank one counts as absent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp::factory_args {

// "{key} must be a string" for another type.
Result<std::optional<std::string>> optional_text_arg(const json::Value& args, std::string_view key);
// "{key} is required" when absent or blank.
Result<std::string> require_string_arg(const json::Value& args, std::string_view key);
// A string as it stands, blanks kept.
Result<std::optional<std::string>> optional_raw_text_arg(const json::Value& args, std::string_view key);
// "{key} must be true or false".
Result<std::optional<bool>> optional_flag_arg(const json::Value& args, std::string_view key);
// "{key} must be a list of strings"; each trimmed, blank ones dropped; absent is empty.
Result<std::vector<std::string>> text_list_arg(const json::Value& args, std::string_view key);
// The same, but absent is none (the caller keeps what it has) and an empty list is given.
Result<std::optional<std::vector<std::string>>> optional_text_list_arg(const json::Value& args, std::string_view key);
const json::Value* member(const json::Value& args, std::string_view key);

}  // namespace wendro::client::mcp::factory_args
