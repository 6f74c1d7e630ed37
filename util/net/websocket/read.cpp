// Messages in (the stream answers pings and the peer's close inside the read).
#include <string>

#include <boost/asio/buffer.hpp>

#include "util/net/websocket/impl.hpp"

namespace wendro::net {
namespace asio = boost::asio;

// Beast's read completes the caller's wait itself: the read makes no coroutine frame of its own.
asio::awaitable<std::pair<error_code, WebSocket::Message>> WebSocket::read() {
  if (impl_->channel) return impl_->channel->read();
  using Result = std::pair<error_code, Message>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      [impl = impl_.get()](auto handler) {
        impl->read_into.restart();  // the message before, copied out, or what a failed read left
        auto finish = [impl](auto h, error_code ec, std::size_t) {
          if (ec) return std::move(h)(Result{ec, Message{}});
          std::string& held = impl->read_buffer;
          Message message;
          message.text = impl->ws->got_text();
          if (held.capacity() <= websocket_detail::kKeptReadBuffer) {
            message.data.assign(held);
          } else {
            message.data = std::move(held);
            held = std::string();
          }
          std::move(h)(Result{ec, std::move(message)});
        };
        impl->ws->async_read(impl->read_into, websocket_detail::Reshaped{std::move(handler), std::move(finish)});
      },
      asio::use_awaitable);
}

}  // namespace wendro::net
