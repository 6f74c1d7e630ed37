#pragma once
// The client half of the echo, over any WebSocket stream type; included by the two client files.

#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "tests/util/tls/echo.hpp"

namespace wendro::tls::testing {

// Sends each message and reads its echo, then closes, unless the server closed first.
template <class WsStream>
boost::asio::awaitable<void> echo_client(WsStream& ws, std::vector<std::string> messages, ClientLog& log) {
  constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  std::tie(log.upgrade) = co_await ws.async_handshake("localhost", "/ws", use_tuple);
  if (log.upgrade) co_return;
  for (const auto& message : messages) {
    auto [ec, n] = co_await ws.async_write(boost::asio::buffer(message), use_tuple);
    if (ec) co_return;
    boost::beast::flat_buffer buffer;
    std::tie(ec, n) = co_await ws.async_read(buffer, use_tuple);
    if (ec) {
      log.close = ec;
      co_return;
    }
    log.echoes.push_back(boost::beast::buffers_to_string(buffer.data()));
  }
  if (ws.is_open())
    std::tie(log.close) = co_await ws.async_close(boost::beast::websocket::close_code::normal, use_tuple);
}

}  // namespace wendro::tls::testing
