#include "daemon/server/ws/send_to_client.hpp"

#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::server {

Result<void> send_to_client(const ClientOutbound& out, const ServerMessage& message) {
  Result<void> sent;
  if (const auto* output = message.get<server_message::Output>()) {
    sent = out.queue_session_output(output->session_id, output->seq, output->data);
  } else {
    sent = out.queue_text(to_json(message));
  }
  if (!sent) return failf("websocket send error: {}", sent.error().message());
  return {};
}

ServerMessage error_reply(std::string message) {
  return ServerMessage::make(server_message::Error{std::move(message)});
}

Result<void> send_all_to_client(const ClientOutbound& out, const std::vector<ServerMessage>& replies) {
  for (const auto& reply : replies) {
    if (auto sent = send_to_client(out, reply); !sent) return sent;
  }
  return {};
}

}  // namespace wendro::daemon::server
