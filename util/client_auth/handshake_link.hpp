#pragma once
// The link the client side of the handshake speaks over: text frames out, whole messages in
// (already through chunk reassembly). The WebSocket transport implements it; tests use a
// scripted node.

#include <string_view>

#include "util/chunked/reassembly.hpp"
#include "util/error.hpp"

namespace wendro::client_auth {

class HandshakeLink {
 public:
  virtual ~HandshakeLink() = default;
  // One text frame, flushed; the error is the transport's.
  virtual Result<void> send_text(std::string_view text) = 0;
  // Blocks for the next message, the end of the stream, or a transport error.
  virtual chunked::WsPoll receive() = 0;
};

}  // namespace wendro::client_auth
