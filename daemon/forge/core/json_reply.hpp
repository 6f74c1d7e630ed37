#pragma once
// Small readers of forge reply bodies shared by the three clients.

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::forge {

// Exactly one JSON value (surrounding white space allowed); the error is the parser's reason.
Result<json::Value> parse_reply_json(std::string_view body);
// The string member "message" of a JSON object body, cut to 300 characters; empty otherwise.
std::string json_body_message(std::string_view body);
// The string member `key` of an object value.
std::optional<std::string_view> string_member(const json::Value& value, std::string_view key);

inline constexpr std::size_t kForgeTextLimit = 300;  // characters of a forge's text kept

}  // namespace wendro::forge
