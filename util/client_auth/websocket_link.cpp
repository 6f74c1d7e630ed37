/*
 * Carries handshake messages over a WebSocket, turning transport error codes into error text.
 * Sends go straight to the socket, while receive feeds each frame it reads to the assembler and
 * returns once that yields a result.
 */
#include "util/client_auth/websocket_link.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace wendro::client_auth {

boost::asio::awaitable<Result<void>> WebSocketLink::send_text(std::string text) {
  if (auto ec = co_await ws_.write_text(text)) co_return fail(ec.message());
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> WebSocketLink::send_binary(std::string data) {
  if (auto ec = co_await ws_.write_binary(data)) co_return fail(ec.message());
  co_return Result<void>{};
}

boost::asio::awaitable<chunked::WsPoll> WebSocketLink::receive() {
  for (;;) {
    auto [ec, message] = co_await ws_.read();
    if (ec == boost::beast::websocket::error::closed) co_return chunked::WsMessage{chunked::WsMessage::Kind::close, ""};
    // A node that drops the connection without a close frame has ended the stream; that is
    // not a transport failure.
    if (ec == boost::asio::error::eof || ec == boost::beast::http::error::end_of_stream) co_return chunked::WsEnd{};
    if (ec) co_return Error(ec.message());
    chunked::WsMessage raw{message.text ? chunked::WsMessage::Kind::text : chunked::WsMessage::Kind::binary,
                           std::move(message.data)};
    // An empty result means there is nothing to hand over yet, so the loop reads the next frame.
    // The assembler is a member, so what it holds carries over from one receive to the next.
    if (auto out = assembler_.accept(std::move(raw))) co_return std::move(*out);
  }
}

}  // namespace wendro::client_auth
