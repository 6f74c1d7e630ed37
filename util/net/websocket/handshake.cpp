// The client's side of the upgrade.
#include "util/net/websocket/impl.hpp"

namespace wendro::net {
namespace asio = boost::asio;

asio::awaitable<error_code> WebSocket::handshake(std::string_view host, std::string_view target) {
  // A message channel has no upgrade: it carries messages from its start.
  if (impl_->channel) co_return boost::asio::error::operation_not_supported;
  auto [ec] = co_await impl_->ws->async_handshake(host, target, websocket_detail::kAsTuple);
  co_return ec;
}

}  // namespace wendro::net
