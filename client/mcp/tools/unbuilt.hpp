#pragma once
// Tools in the catalogues whose daemon side this build does not carry yet. They still connect
// first, so that an agent sees the same connection failure as for every other tool, and then
// answer that they are not available, naming the missing service where one is missing.

#include <optional>
#include <string>
#include <string_view>

#include "client/mcp/tool_roundtrip.hpp"

namespace wendro::client::mcp {

// "lessons" for a tool of that service; none for others.
std::optional<std::string_view> missing_service_of(std::string_view tool_name);

// "<name> is not available in this build yet", then ": the <service> service is not served by
// this build" for a tool of a missing service.
Task<Result<std::string>> not_available_yet(const std::string& name, const ToolConnectSettings& settings);

}  // namespace wendro::client::mcp
