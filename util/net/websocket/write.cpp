// Text and binary messages out: one write operation, the frame kind set before it.
#include "util/net/websocket/impl.hpp"

namespace wendro::net {
namespace asio = boost::asio;

asio::awaitable<error_code> WebSocket::write_text(std::string_view text) {
  if (impl_->channel) co_return co_await impl_->channel->write(true, text);
  impl_->ws->text(true);
  auto [ec, n] = co_await impl_->ws->async_write(asio::buffer(text.data(), text.size()), websocket_detail::kAsTuple);
  (void)n;
  co_return ec;
}

asio::awaitable<error_code> WebSocket::write_binary(std::string_view bytes) {
  if (impl_->channel) co_return co_await impl_->channel->write(false, bytes);
  impl_->ws->binary(true);
  auto [ec, n] = co_await impl_->ws->async_write(asio::buffer(bytes.data(), bytes.size()), websocket_detail::kAsTuple);
  (void)n;
  co_return ec;
}

}  // namespace wendro::net
