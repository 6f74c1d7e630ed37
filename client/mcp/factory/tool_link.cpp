/*
 * Carries factory requests by two routes: ToolLink passes its settings to tool_request for each
 * exchange, while CallLink sends over the connection it was given. Both keep references, so the
 * settings or connection must outlive the link.
 */
#include "client/mcp/factory/tool_link.hpp"

namespace wendro::client::mcp {

Task<Result<ServerMessage>> ToolLink::exchange(ClientMessage request, DaemonConnection::Accepts accepts) {
  co_return co_await tool_request(settings_, std::move(request), std::move(accepts));
}

Task<Result<ServerMessage>> CallLink::exchange(ClientMessage request, DaemonConnection::Accepts accepts) {
  co_return co_await tool_roundtrip(connection_, std::move(request), std::move(accepts));
}

std::string tool_request_id(std::string_view word) {
  if (word.empty()) return "mcp-" + Uuid::v4().to_string();
  return "mcp-" + std::string(word) + "-" + Uuid::v4().to_string();
}

}  // namespace wendro::client::mcp
