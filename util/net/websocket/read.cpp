// Messages in (the stream answers pings and the peer's close inside the read).
#include <string>

#include <boost/asio/buffer.hpp>

#include "util/net/websocket/impl.hpp"

namespace wendro::net {
namespace asio = boost::asio;

asio::awaitable<std::pair<error_code, WebSocket::Message>> WebSocket::read() {
  if (impl_->channel) co_return co_await impl_->channel->read();
  std::string& held = impl_->read_buffer;
  held.clear();  // the message before, copied out, or what a failed read left
  auto buffer = asio::dynamic_buffer(held);
  auto [ec, n] = co_await impl_->ws->async_read(buffer, websocket_detail::kAsTuple);
  (void)n;
  if (ec) co_return std::pair{ec, Message{}};
  Message message;
  message.text = impl_->ws->got_text();
  if (held.capacity() <= websocket_detail::kKeptReadBuffer) {
    message.data.assign(held);
  } else {
    message.data = std::move(held);
    held = std::string();
  }
  co_return std::pair{ec, std::move(message)};
}

}  // namespace wendro::net
