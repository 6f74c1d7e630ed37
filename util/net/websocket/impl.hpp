#pragma once
// The WebSocket's state, shared by the files that compile its operations. Each operation is a
// composed Beast operation of its own, heavy to generate; they are spread over one file each
// (websocket_*.cpp) so that no one file compiles them all.

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "util/net/websocket/websocket.hpp"

namespace wendro::net {

namespace websocket_detail {
inline constexpr auto kAsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
// The largest piece of a message written at once: a server sends a longer message as frames
// of this size, and a client masks through a buffer of it. Beast's 4 KiB would cut a 16 KiB
// message into four writes, and over TLS into four records, each written and awaited alone.
inline constexpr std::size_t kWriteBuffer = 64 * 1024;
}  // namespace websocket_detail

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
  std::optional<boost::beast::websocket::stream<ByteStream&, false>> ws;
  std::unique_ptr<MessageChannel> channel;
};

}  // namespace wendro::net
