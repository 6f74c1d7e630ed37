#pragma once
// A handshake link over a Beast WebSocket stream of any transport, read through chunk
// reassembly.

#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "util/chunked/reassembly.hpp"
#include "util/client_auth/handshake_link.hpp"

namespace wendro::client_auth {

template <class NextLayer>
class WebSocketLink : public HandshakeLink {
 public:
  explicit WebSocketLink(boost::beast::websocket::stream<NextLayer>& ws) : ws_(ws) {}

  boost::asio::awaitable<Result<void>> send_text(std::string text) override {
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(boost::asio::buffer(text), boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)n;
    if (ec) co_return fail(ec.message());
    co_return Result<void>{};
  }

  // Ping and pong frames are answered by the stream itself and never surface here.
  boost::asio::awaitable<chunked::WsPoll> receive() override {
    for (;;) {
      boost::beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
      (void)n;
      if (ec == boost::beast::websocket::error::closed) co_return chunked::WsMessage{chunked::WsMessage::Kind::close, ""};
      // A node that drops the connection without a close frame has ended the stream; that is
      // not a transport failure.
      if (ec == boost::asio::error::eof || ec == boost::beast::http::error::end_of_stream) co_return chunked::WsEnd{};
      if (ec) co_return Error(ec.message());
      chunked::WsMessage raw{ws_.got_text() ? chunked::WsMessage::Kind::text : chunked::WsMessage::Kind::binary,
                             boost::beast::buffers_to_string(buffer.data())};
      if (auto out = assembler_.accept(std::move(raw))) co_return std::move(*out);
    }
  }

 private:
  boost::beast::websocket::stream<NextLayer>& ws_;
  chunked::ServerMessageAssembler assembler_;
};

}  // namespace wendro::client_auth
