#pragma once
// The WebSocket's state, shared by the files that compile its operations. Each operation is a
// composed Beast operation of its own, heavy to generate; they are spread over one file each
// (websocket_*.cpp) so that no one file compiles them all.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "util/net/direct_socket.hpp"
#include "util/net/websocket/websocket.hpp"

namespace wendro::net {

namespace websocket_detail {
inline constexpr auto kAsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
// The largest piece of a message written at once: a server sends a longer message as frames
// of this size, and a client masks through a buffer of it. Beast's 4 KiB would cut a 16 KiB
// message into four writes, and over TLS into four records, each written and awaited alone.
inline constexpr std::size_t kWriteBuffer = 64 * 1024;
// A read buffer up to this capacity is kept for the next message, and a message read into it is
// copied out at its own size: a fresh buffer per message costs an allocation of the stream's
// whole read size (a frame's 1536 bytes and up), which a small message never needs. A larger
// buffer goes out with its message, uncopied, and is not held while the connection idles.
inline constexpr std::size_t kKeptReadBuffer = 8 * 1024;
}  // namespace websocket_detail

// What the WebSocket reads and writes: its ByteStream, or the socket under it when the stream
// lets its operations go there directly (DirectSocket) and holds no writes. The choice is made
// per operation, so a deadline armed or a hold begun applies from the next one on.
class WireStream {
 public:
  using executor_type = ByteStream::executor_type;
  explicit WireStream(ByteStream& stream) : stream_(&stream), direct_(dynamic_cast<DirectSocket*>(&stream)) {}
  executor_type get_executor() { return stream_->get_executor(); }
  ByteStream& bytes() { return *stream_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          stream_->before_read();
          if (TcpSocket* socket = direct_ ? direct_->direct_socket() : nullptr) {
            socket->async_read_some(b, std::move(handler));
          } else {
            stream_->async_read_some(b, std::move(handler));
          }
        },
        token, buffers);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          TcpSocket* socket = direct_ && !stream_->holding_writes() ? direct_->direct_socket() : nullptr;
          if (socket) {
            socket->async_write_some(b, std::move(handler));
          } else {
            stream_->async_write_some(b, std::move(handler));
          }
        },
        token, buffers);
  }

 private:
  ByteStream* stream_;
  DirectSocket* direct_;
};

// Beast's customisation points, found by argument-dependent lookup: the stream's own close and
// teardown (which sends what it holds first).
inline void beast_close_socket(WireStream& stream) { stream.bytes().close(); }
inline void teardown(boost::beast::role_type role, WireStream& stream, error_code& ec) { teardown(role, stream.bytes(), ec); }
template <class Handler>
void async_teardown(boost::beast::role_type role, WireStream& stream, Handler&& handler) {
  stream.bytes().async_teardown(role, std::forward<Handler>(handler));
}

// Without permessage-deflate: no option turns it on, so no connection ever negotiates it, and
// the stream then carries neither the compressor's state nor its code.
// A WebSocket over a message channel has no Beast stream: `channel` serves every operation.
struct WebSocket::Impl {
  explicit Impl(std::unique_ptr<ByteStream> s) : transport(std::move(s)) {
    ws.emplace(*transport);
    ws->write_buffer_bytes(websocket_detail::kWriteBuffer);
  }
  explicit Impl(std::unique_ptr<MessageChannel> c) : channel(std::move(c)) {}
  std::unique_ptr<ByteStream> transport;
  std::optional<boost::beast::websocket::stream<WireStream, false>> ws;
  std::unique_ptr<MessageChannel> channel;
  std::string read_buffer;  // what read() reads into (kKeptReadBuffer)
};

}  // namespace wendro::net
