#pragma once
// The link the client side of the handshake speaks over: text frames out, whole messages in
// (already through chunk reassembly). The WebSocket transport implements it; tests use a
// scripted node.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "util/chunked/reassembly.hpp"
#include "util/error.hpp"

namespace wendro::client_auth {

class HandshakeLink {
 public:
  virtual ~HandshakeLink() = default;
  // One text frame, flushed; the error is the transport's.
  virtual boost::asio::awaitable<Result<void>> send_text(std::string text) = 0;
  // One binary frame, flushed. A link without binary frames refuses it.
  virtual boost::asio::awaitable<Result<void>> send_binary(std::string) { co_return fail("binary frames are not supported on this link"); }
  // The next message, the end of the stream, or a transport error.
  virtual boost::asio::awaitable<chunked::WsPoll> receive() = 0;
};

}  // namespace wendro::client_auth
