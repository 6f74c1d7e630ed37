/*
 * Turns a failed agent configuration request into its reply: the error text is formatted first,
 * then the request's kind alone decides which of the two reply types carries it.
 */
#include "protocol/agent_config/config_errors.hpp"

#include <fmt/format.h>

#include "protocol/server_message/agents/config.hpp"

namespace wendro {

bool is_agent_asset_kind(ClientMessageKind kind) {
  using K = ClientMessageKind;
  switch (kind) {
    case K::ListAgentAssets:
    case K::SaveAgentAsset:
    case K::DeleteAgentAsset:
    case K::DiscoverAgentAssets:
    case K::GetAgentAssetStatus:
    case K::PreviewAgentAsset:
    case K::ApplyAgentAssets:
      return true;
    // A kind not listed above lands here, so a new asset request must be added to the list or its
    // failures go out as AgentDocError.
    default:
      return false;
  }
}

ServerMessage agent_config_error_reply(ClientMessageKind kind, std::string message) {
  if (is_agent_asset_kind(kind)) return ServerMessage::make(server_message::AgentAssetError{std::move(message)});
  return ServerMessage::make(server_message::AgentDocError{std::move(message)});
}

ServerMessage agent_config_error(const ClientMessage& request, std::string_view action, std::string_view error) {
  return agent_config_error_reply(request.kind, fmt::format("failed to {}: {}", action, error));
}

}  // namespace wendro
