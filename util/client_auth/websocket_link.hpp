#pragma once
// A handshake link over a WebSocket, read through chunk reassembly.

#include <string>

#include "util/chunked/reassembly.hpp"
#include "util/client_auth/handshake_link.hpp"
#include "util/net/websocket/websocket.hpp"

namespace wendro::client_auth {

class WebSocketLink : public HandshakeLink {
 public:
  explicit WebSocketLink(net::WebSocket& ws) : ws_(ws) {}

  boost::asio::awaitable<Result<void>> send_text(std::string text) override;
  boost::asio::awaitable<Result<void>> send_binary(std::string data) override;
  // Ping and pong frames are answered by the stream itself and never surface here.
  boost::asio::awaitable<chunked::WsPoll> receive() override;

 private:
  net::WebSocket& ws_;
  chunked::ServerMessageAssembler assembler_;
};

}  // namespace wendro::client_auth
