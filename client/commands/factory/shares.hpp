#pragma once
// `wendro factory share list|create|accept|update|revoke`, through the share tools' operations.

#include "client/commands/factory.hpp"
#include "client/factory/requests.hpp"
#include "util/json/value.hpp"

namespace wendro::client {

Task<Result<void>> run_factory_share_command(const FactoryShareCommand& command, factory::FactoryLink& link,
                                             const Console& console);

// The share tool a `wendro factory share` command runs and its arguments, so the command does
// exactly what the tool does.
struct ShareToolCall {
  std::string tool;
  json::Value arguments;
};
ShareToolCall share_command_tool_call(const FactoryShareCommand& command);
// Adds `list` under `key` as an array of strings; nothing for an empty list.
void insert_string_list(json::Object& object, std::string_view key, const std::vector<std::string>& list);

}  // namespace wendro::client
