#pragma once
// The WebSocket's state, shared by the files that compile its operations. Each operation is a
// composed Beast operation of its own, heavy to generate; they are spread over one file each
// (websocket_*.cpp) so that no one file compiles them all.

#include <cstddef>
#include <memory>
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
struct WebSocket::Impl {
  explicit Impl(std::unique_ptr<ByteStream> s) : transport(std::move(s)), ws(*transport) {
    ws.write_buffer_bytes(websocket_detail::kWriteBuffer);
  }
  std::unique_ptr<ByteStream> transport;
  boost::beast::websocket::stream<ByteStream&, false> ws;
};

}  // namespace wendro::net
