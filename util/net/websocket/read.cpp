// Messages in (the stream answers pings and the peer's close inside the read).
#include <boost/asio/buffer.hpp>

#include "util/net/websocket/impl.hpp"

namespace wendro::net {
namespace asio = boost::asio;

asio::awaitable<std::pair<error_code, WebSocket::Message>> WebSocket::read() {
  if (impl_->channel) co_return co_await impl_->channel->read();
  // Read straight into the message's own string: no buffer beside it, no copy out of one.
  Message message;
  auto buffer = asio::dynamic_buffer(message.data);
  auto [ec, n] = co_await impl_->ws->async_read(buffer, websocket_detail::kAsTuple);
  (void)n;
  if (ec) co_return std::pair{ec, Message{}};
  message.text = impl_->ws->got_text();
  co_return std::pair{ec, std::move(message)};
}

}  // namespace wendro::net
