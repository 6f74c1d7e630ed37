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
Result<std::optional<std::string>> text(const json::Value& args, std::string_view key);
// "{key} is required" when absent or blank.
Result<std::string> required_text(const json::Value& args, std::string_view key);
// A string as it stands, blanks kept.
Result<std::optional<std::string>> raw_text(const json::Value& args, std::string_view key);
// "{key} must be true or false".
Result<std::optional<bool>> yes_no(const json::Value& args, std::string_view key);
// "{key} must be a list of strings"; absent is empty.
Result<std::vector<std::string>> text_list(const json::Value& args, std::string_view key);
const json::Value* member(const json::Value& args, std::string_view key);

}  // namespace wendro::client::mcp::factory_args
