// The echo server's message loop: each message written back, or a close after `close_after`.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/util/tls/echo.hpp"
#include "tests/util/tls/echo_websocket.hpp"

namespace wendro::tls::testing {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;

net::awaitable<void> echo_server(net::ip::tcp::socket socket, ServerChoice choice, ServerLog& log,
                                 std::size_t close_after) {
  constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
  auto stream = std::make_unique<TlsByteStream>(std::move(socket), std::move(choice));
  log.handshake = co_await stream->handshake();
  // These are copied before the error check, so the log also shows what the stream reports after a
  // failed handshake.
  log.peer_key = stream->tls().peer_key();
  log.alpn = stream->tls().alpn();
  log.certificate_tls = stream->tls().certificate_tls();
  if (log.handshake) co_return;
  // The WebSocket holds a reference to the stream and is declared after it, so it is destroyed
  // first.
  BeastWebSocket ws(*stream);
  log.accept = co_await accept_websocket(ws);
  if (log.accept) co_return;
  while (true) {
    boost::beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    // The client's close also arrives here, as Beast's websocket::error::closed.
    if (ec) {
      log.read = ec;
      co_return;
    }
    log.messages.push_back(boost::beast::buffers_to_string(buffer.data()));
    // Echoes a text message as text and a binary one as binary.
    ws.text(ws.got_text());
    std::tie(ec, n) = co_await ws.async_write(buffer.data(), use_tuple);
    if (ec) co_return;
    // Zero means no limit. With 2, the second echo is written first and then the server closes, so
    // log.read holds the result of its own close.
    if (close_after && log.messages.size() == close_after) {
      std::tie(log.read) = co_await ws.async_close(websocket::close_code::normal, use_tuple);
      co_return;
    }
  }
}

}  // namespace wendro::tls::testing
