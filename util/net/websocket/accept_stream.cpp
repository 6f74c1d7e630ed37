// The server's side of an upgrade read from the stream itself (tests and benchmarks).
#include "util/net/websocket/impl.hpp"

namespace wendro::net {
namespace asio = boost::asio;

asio::awaitable<error_code> WebSocket::accept_from_stream() {
  // A message channel has no upgrade: it carries messages from its start.
  if (impl_->channel) co_return boost::asio::error::operation_not_supported;
  auto [ec] = co_await impl_->ws->async_accept(websocket_detail::kAsTuple);
  impl_->server = !ec;
  co_return ec;
}

}  // namespace wendro::net
