#pragma once
// The error replies of the agent configuration requests: `agent_asset_error` for the seven
// asset kinds, `agent_doc_error` for every other kind, so a client waiting on one family's
// replies hears of its failures.

#include <string>
#include <string_view>

#include "protocol/client_message/client_message.hpp"
#include "protocol/client_message/kind.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro {

bool is_agent_asset_kind(ClientMessageKind kind);
ServerMessage agent_config_error_reply(ClientMessageKind kind, std::string message);
// "failed to {action}: {error}", in the reply family of the request's kind.
ServerMessage agent_config_error(const ClientMessage& request, std::string_view action, std::string_view error);

}  // namespace wendro
