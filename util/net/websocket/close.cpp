// Control frames out: the closing handshake and pings.
#include <algorithm>

#include "util/net/websocket/impl.hpp"

namespace wendro::net {
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

asio::awaitable<error_code> WebSocket::close(std::uint16_t code, std::string_view reason) {
  if (impl_->channel) co_return co_await impl_->channel->close(code, reason);
  // The close waits for the peer's: what is held goes first, and the close frame itself is
  // not held behind it.
  if (stream().holding_writes()) {
    if (auto ec = co_await stream().send_held()) co_return ec;
  }
  websocket::close_reason how(code);
  how.reason.assign(reason.data(), std::min(reason.size(), how.reason.max_size()));
  auto [ec] = co_await impl_->ws->async_close(how, websocket_detail::kAsTuple);
  co_return ec;
}

asio::awaitable<error_code> WebSocket::ping(std::string_view payload) {
  if (impl_->channel) co_return co_await impl_->channel->ping(payload);
  auto cut = payload.substr(0, websocket::ping_data::static_capacity);
  websocket::ping_data data;
  data.assign(cut.data(), cut.size());
  auto [ec] = co_await impl_->ws->async_ping(data, websocket_detail::kAsTuple);
  co_return ec;
}

}  // namespace wendro::net
