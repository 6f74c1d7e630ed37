#pragma once
// Answering the client of a connection: one server message becomes one frame on the
// connection's writer queue. Terminal output travels as a binary output frame in its session's
// lane; every other message as its JSON text. Never waits for the client.

#include <vector>

#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::daemon::server {

class ClientOutbound;

// Fails with "websocket send error: ws writer task closed" once the writer has ended.
Result<void> send_to_client(const ClientOutbound& out, const ServerMessage& message);

// Sends the replies in order; the first that cannot be queued ends the answer.
Result<void> send_all_to_client(const ClientOutbound& out, const std::vector<ServerMessage>& replies);

// An `error` reply carrying `message`.
ServerMessage error_reply(std::string message);

}  // namespace wendro::daemon::server
