// Messages in (the stream answers pings and the peer's close inside the read).
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "util/net/websocket/impl.hpp"

namespace wendro::net {
namespace asio = boost::asio;

asio::awaitable<std::pair<error_code, WebSocket::Message>> WebSocket::read() {
  if (impl_->channel) co_return co_await impl_->channel->read();
  boost::beast::flat_buffer buffer;
  auto [ec, n] = co_await impl_->ws->async_read(buffer, websocket_detail::kAsTuple);
  (void)n;
  if (ec) co_return std::pair{ec, Message{}};
  co_return std::pair{ec, Message{impl_->ws->got_text(), boost::beast::buffers_to_string(buffer.data())}};
}

}  // namespace wendro::net
