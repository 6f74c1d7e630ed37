#pragma once
// What HttpWire's reading and writing halves share (daemon/server/http/wire.cpp, daemon/server/http/wire_write.cpp): the
// stream, the limits and the read buffer. Only those two files include this.

#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "daemon/server/http/wire.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::server {

inline constexpr auto kWireTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
// What one read from the transport asks for.
inline constexpr std::size_t kReadChunk = 16 * 1024;

struct HttpWire::Impl {
  Impl(std::unique_ptr<net::ByteStream> s, const HttpLimits& l)
      : stream(std::move(s)), limits(l), buffer(l.header_bytes + kReadChunk) {}
  std::unique_ptr<net::ByteStream> stream;
  HttpLimits limits;
  boost::beast::flat_buffer buffer;
  bool idle = false;

  void expire_after(std::chrono::milliseconds time) { stream->expires_at(wendro::Clock::real().now_steady() + time); }
};

}  // namespace wendro::daemon::server
