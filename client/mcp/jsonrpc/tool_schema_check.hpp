#pragma once
// The one check every tool server makes of a call's arguments before a tool body reads them:
// each argument the tool's input schema declares a type for must be of that type, so that a
// wrong kind of value is refused by name instead of being taken for an absent one.

#include <string_view>

#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::client::mcp {

// `catalog` is a server's tool list (objects with "name" and "inputSchema"). A tool the list
// does not hold, an argument its schema does not declare and a null value (an argument left
// out) pass; the body decides about those, as about arguments that are no object.
Result<void> check_tool_arguments(const json::Value& catalog, std::string_view tool, const json::Value& arguments);

}  // namespace wendro::client::mcp
